/*
 * Passes the name to pthread_setname_np and ignores its result.
 */
#include "platform/system/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace platform::system {

void name_this_thread(std::string_view name) noexcept {
    // Building the string can throw, which would end the program if it left a noexcept function.
    try {
#if defined(__APPLE__)
        pthread_setname_np(std::string(name).c_str());  // macOS names only the calling thread
#else
        // Linux refuses a longer name as a whole, so it is cut beforehand.
        pthread_setname_np(pthread_self(), std::string(name.substr(0, 15)).c_str());
#endif
    } catch (...) {
    }
}

}  // namespace platform::system
