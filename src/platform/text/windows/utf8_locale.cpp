/*
 * Does nothing on Windows, so both pointers stay null throughout.
 */
#include "platform/text/utf8_locale.hpp"

namespace platform::text {

ThreadUtf8Locale::ThreadUtf8Locale() = default;
ThreadUtf8Locale::~ThreadUtf8Locale() = default;

}  // namespace platform::text
