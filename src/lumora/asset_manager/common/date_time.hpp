#pragma once
#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::asset_manager {

// An ISO 8601 date-time as exchanged with the asset server. Keeps the text as received (so it is written
// back unchanged) and the instant it denotes, by which date-times compare; a time without a UTC offset
// is taken as UTC.
class DateTime {
public:
    using Instant = std::chrono::sys_time<std::chrono::microseconds>;

    // "YYYY-MM-DD" then "T", "t" or a space, "HH:MM", optional ":SS" with an optional fraction, then an
    // optional "Z" or offset "+HH:MM" / "+HHMM" / "+HH"; none for anything else or an impossible date.
    static std::optional<DateTime> parse(std::string_view text);

    const std::string& text() const { return text_; }
    Instant instant() const { return instant_; }

    friend bool operator==(const DateTime& a, const DateTime& b) { return a.instant_ == b.instant_; }
    friend auto operator<=>(const DateTime& a, const DateTime& b) { return a.instant_ <=> b.instant_; }

private:
    DateTime(std::string text, Instant instant) : text_(std::move(text)), instant_(instant) {}

    std::string text_;
    Instant instant_;
};

}  // namespace lumora::asset_manager
