/*
 * Stores header fields as a list in insertion order and matches their names without regard to
 * case; add keeps duplicates, while set leaves one field per name.
 */
#include "platform/http/headers.hpp"

#include <algorithm>
#include <cctype>

namespace platform::http {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter because tolower is undefined for negative char values other than
               // EOF.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Headers::Headers(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) set(name, value);
}

// A replaced field moves to the end of the list.
void Headers::set(std::string_view name, std::string value) {
    remove(name);
    fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return iequals(field.first, name); });
}

// If other repeats a name, its last value wins, because each set drops the one before.
void Headers::merge(const Headers& other) {
    for (const auto& [name, value] : other) set(name, value);
}

// With duplicates, the earliest field's value is returned.
std::optional<std::string> Headers::get(std::string_view name) const {
    auto it =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) { return iequals(field.first, name); });
    if (it == fields_.end()) return std::nullopt;
    return it->second;
}

bool Headers::contains(std::string_view name) const { return get(name).has_value(); }

}  // namespace platform::http
