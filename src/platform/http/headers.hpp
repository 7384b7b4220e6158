#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// HTTP header fields in the order they were added; names compare without regard to case, as HTTP
// requires. A name may occur more than once (as in received "Set-Cookie" lines).
class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Field> fields);

    // Replaces every field of that name by one field with `value`.
    void set(std::string_view name, std::string value);
    // Adds a field, keeping existing ones of the same name.
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    // Sets every field of `other` (new values win).
    void merge(const Headers& other);

    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const;
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }

    friend bool operator==(const Headers&, const Headers&) = default;

private:
    std::vector<Field> fields_;
};

bool iequals(std::string_view a, std::string_view b);

}  // namespace platform::http
