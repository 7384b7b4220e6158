/*
 * Parses date-time text strictly from left to right and converts it to a UTC instant. One cursor
 * passes from the date and time fields to the fraction and then the offset, so these must be read
 * in the order they are written. The offset reader also demands the end of the text, which is what
 * rejects trailing characters.
 */
#include "lumora/asset_manager/common/date_time.hpp"

namespace lumora::asset_manager {
namespace {

// Reads fixed-width decimal fields from the front of the text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    bool peek_is(std::string_view chars) const { return !done() && chars.find(text_[pos_]) != std::string_view::npos; }
    bool take(std::string_view chars) {
        if (!peek_is(chars)) return false;
        ++pos_;
        return true;
    }
    // Has no bounds check of its own: call it only after peek_is has returned true.
    char take_any() { return text_[pos_++]; }
    // Reads exactly `digits` digits or nothing; on failure the position stays where it was. Signs
    // and spaces are refused, so "+5" is no two-digit number.
    std::optional<int> number(std::size_t digits) {
        if (pos_ + digits > text_.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += digits;
        return value;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Microseconds of a fraction of a second written after the ".": at least one digit, digits past the
// sixth are dropped.
std::optional<int> fraction_micros(Cursor& cursor) {
    int micros = 0;
    int digits = 0;
    while (cursor.peek_is("0123456789")) {
        const int digit = cursor.take_any() - '0';
        if (digits < 6) micros = micros * 10 + digit;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to six digits: ".5" gives 5, then 500000, while ".1234567" stops
    // at 123456.
    for (int i = digits; i < 6; ++i) micros *= 10;
    return micros;
}

// The UTC offset in minutes, east positive; zero when the text has none.
std::optional<int> offset_minutes(Cursor& cursor) {
    if (cursor.done() || cursor.take("Zz")) return cursor.done() ? std::optional(0) : std::nullopt;
    if (!cursor.peek_is("+-")) return std::nullopt;
    const int sign = cursor.take_any() == '-' ? -1 : 1;
    const auto hours = cursor.number(2);
    if (!hours || *hours > 23) return std::nullopt;
    int minutes = 0;
    if (!cursor.done()) {
        // The colon is optional, so "+05:30" and "+0530" both give 330.
        cursor.take(":");
        const auto parsed = cursor.number(2);
        if (!parsed || *parsed > 59) return std::nullopt;
        minutes = *parsed;
    }
    if (!cursor.done()) return std::nullopt;
    return sign * (*hours * 60 + minutes);
}

}  // namespace

std::optional<DateTime> DateTime::parse(std::string_view text) {
    using namespace std::chrono;
    Cursor cursor(text);
    const auto year = cursor.number(4);
    if (!year || !cursor.take("-")) return std::nullopt;
    const auto month = cursor.number(2);
    if (!month || !cursor.take("-")) return std::nullopt;
    const auto day = cursor.number(2);
    if (!day || !cursor.take("Tt ")) return std::nullopt;
    const auto hour = cursor.number(2);
    if (!hour || !cursor.take(":")) return std::nullopt;
    const auto minute = cursor.number(2);
    if (!minute) return std::nullopt;
    std::optional<int> second = 0;
    std::optional<int> micros = 0;
    if (cursor.take(":")) {
        second = cursor.number(2);
        if (second && cursor.take(".")) micros = fraction_micros(cursor);
    }
    const auto offset = offset_minutes(cursor);
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // Date and time ranges are checked only here, after the fields are read; date.ok() turns down
    // days such as 30 February, and a leap second of 60 is refused.
    if (!second || !micros || !offset || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    // Local time minus its offset is UTC: 10:30 with "+02:00" gives 10 hours plus 30 - 120
    // minutes, which is 08:30.
    const Instant instant = sys_days(date) + hours(*hour) + minutes(*minute - *offset) + seconds(*second) +
                            microseconds(*micros);
    return DateTime(std::string(text), instant);
}

}  // namespace lumora::asset_manager
