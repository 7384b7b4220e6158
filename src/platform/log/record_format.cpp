/*
 * Chooses how records look and supplies the formatter for that choice. The layout is a
 * process-wide atomic, read when a formatter is made, so a later change does not affect formatters
 * that exist already. The text formatter lets an spdlog pattern build the whole line, with a
 * custom flag for the level names, and then masks the result.
 */
#include "platform/log/record_format.hpp"

#include <atomic>

#include <spdlog/pattern_formatter.h>

#include "platform/log/json_record_format.hpp"
#include "platform/log/secrets.hpp"

namespace platform::log {
namespace {

class LevelNameFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const char* name = level_name(msg.level);
        dest.append(name, name + std::char_traits<char>::length(name));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelNameFlag>(); }
};

// The pattern's record with the secrets masked.
class TextFormatter final : public spdlog::formatter {
public:
    TextFormatter() {
        // The flag must be registered before set_pattern, which compiles the pattern and looks up
        // the custom flags at that point.
        pattern_.add_flag<LevelNameFlag>('*');
        pattern_.set_pattern("%Y-%m-%d %H:%M:%S,%e %* %v");
    }
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        // The line is built in a buffer of its own, since masking can change its length and must
        // not touch what dest already holds.
        spdlog::memory_buf_t formatted;
        pattern_.format(msg, formatted);
        const std::string masked = redact(std::string(formatted.data(), formatted.size()));
        dest.append(masked.data(), masked.data() + masked.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<TextFormatter>(); }

private:
    spdlog::pattern_formatter pattern_;
};

std::atomic<RecordLayout> chosen_layout{RecordLayout::text};

}  // namespace

std::string_view to_text(RecordLayout layout) { return layout == RecordLayout::json ? "json" : "text"; }

std::optional<RecordLayout> record_layout_from_text(std::string_view text) {
    for (const RecordLayout layout : {RecordLayout::text, RecordLayout::json}) {
        const std::string_view name = to_text(layout);
        // The sizes are compared first because std::equal reads as many characters from name as
        // text has. Only the input is folded, by ASCII rules whatever the locale, as the names are
        // lower case already: "JSON" matches "json".
        if (text.size() == name.size() && std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
            }))
            return layout;
    }
    return std::nullopt;
}

void set_record_layout(RecordLayout layout) { chosen_layout = layout; }

RecordLayout record_layout() { return chosen_layout; }

const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "NOTSET";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return "INFO";
        case spdlog::level::warn: return "WARNING";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "CRITICAL";
        // Covers values with no name of their own, such as spdlog's off, so the result is never
        // null.
        default: return "NOTSET";
    }
}

std::unique_ptr<spdlog::formatter> make_record_formatter() {
    if (record_layout() == RecordLayout::json) return make_json_record_formatter();
    return std::make_unique<TextFormatter>();
}

}  // namespace platform::log
