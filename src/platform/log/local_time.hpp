#pragma once
#include <chrono>
#include <ctime>

namespace platform::log {

// The calendar fields of `t` in the machine's time zone.
std::tm local_tm(std::chrono::system_clock::time_point t);

// How far the local time of `t` is ahead of UTC (negative west of Greenwich).
std::chrono::minutes utc_offset(std::chrono::system_clock::time_point t);

}  // namespace platform::log
