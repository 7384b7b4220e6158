#include "platform/log/local_time.hpp"

namespace platform::log {

using std::chrono::system_clock;

std::tm local_tm(system_clock::time_point t) {
    const std::time_t seconds = system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &seconds);
#else
    localtime_r(&seconds, &tm);
#endif
    return tm;
}

std::chrono::minutes utc_offset(system_clock::time_point t) {
    std::tm local = local_tm(t);
    // The local fields read as if they were UTC, against the instant itself.
#ifdef _WIN32
    const std::time_t as_utc = _mkgmtime(&local);
#else
    const std::time_t as_utc = timegm(&local);
#endif
    return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(as_utc - system_clock::to_time_t(t)));
}

}  // namespace platform::log
