#pragma once
#include <chrono>
#include <memory>
#include <string>

#include <spdlog/formatter.h>

namespace platform::log {

// One JSON object per line: "time" (RFC 3339 in local time with milliseconds and the offset), "level" (the
// text layout's level names), "logger", "message", then the group of the thread's record fields when there
// are any (see ScopedRecordFields). Every text is masked before it is encoded; invalid UTF-8 is replaced.
std::unique_ptr<spdlog::formatter> make_json_record_formatter();

// "2024-03-05T14:07:09.123+01:00".
std::string rfc3339_local(std::chrono::system_clock::time_point time);

}  // namespace platform::log
