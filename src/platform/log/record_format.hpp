#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/formatter.h>

namespace platform::log {

// How every output of ours writes a record: "text" (the default) or "json", one object per line.
enum class RecordLayout { text, json };

std::string_view to_text(RecordLayout layout);
// Case-insensitive; std::nullopt for any other text.
std::optional<RecordLayout> record_layout_from_text(std::string_view text);

// Chosen once at start-up, before the outputs are added: each output takes the layout when it is made.
void set_record_layout(RecordLayout layout);
RecordLayout record_layout();

// The formatter of the chosen layout; it masks the registered secrets.
// text: "2024-03-05 14:07:09,123 INFO message" in local time; level names DEBUG, INFO, WARNING, ERROR, CRITICAL
// and NOTSET for the lowest level (spdlog's own names are lower case and not configurable at run time).
// json: see json_record_format.hpp.
std::unique_ptr<spdlog::formatter> make_record_formatter();

const char* level_name(spdlog::level::level_enum level);

}  // namespace platform::log
