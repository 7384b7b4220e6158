#pragma once
#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::msgpack {

class Value;
using Array = std::vector<Value>;
// Entries in the order they were received or added; keys are usually texts.
using Map = std::vector<std::pair<Value, Value>>;

// MessagePack bin: bytes that are never read as text.
struct Binary {
    std::string bytes;
    bool operator==(const Binary&) const = default;
};

// MessagePack ext: kept only so that a received value can be sent back unchanged.
struct Extension {
    std::int8_t type = 0;
    std::string data;
    bool operator==(const Extension&) const = default;
};

// Asking a Value for a kind it does not hold.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One MessagePack value. Whole numbers are normalised (non-negative ones are always unsigned), so values
// compare equal whatever width they travelled in; a float32 stays a float32 so that it is echoed as one.
class Value {
public:
    enum class Type {
        nil,
        boolean,
        integer,
        unsigned_integer,
        float32,
        float64,
        string,
        binary,
        array,
        map,
        extension
    };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : storage_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T value) {
        if constexpr (std::signed_integral<T>) {
            if (value < 0) {
                storage_ = static_cast<std::int64_t>(value);
                return;
            }
        }
        storage_ = static_cast<std::uint64_t>(value);
    }
    Value(float value) : storage_(value) {}
    Value(double value) : storage_(value) {}
    Value(std::string value) : storage_(std::move(value)) {}
    Value(std::string_view value) : storage_(std::string(value)) {}
    Value(const char* value) : storage_(std::string(value)) {}
    Value(Binary value) : storage_(std::move(value)) {}
    Value(Array value) : storage_(std::move(value)) {}
    Value(Map value) : storage_(std::move(value)) {}
    Value(Extension value) : storage_(std::move(value)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    bool is_nil() const { return type() == Type::nil; }
    bool is_string() const { return type() == Type::string; }

    // Each fails with TypeError ("expected str, got bin") when the value is of another kind.
    bool as_bool() const;
    std::int64_t as_int() const;    // integer or unsigned integer that fits
    std::uint64_t as_uint() const;  // non-negative whole number
    double as_double() const;       // either float width
    const std::string& as_string() const;
    const Binary& as_binary() const;
    const Array& as_array() const;
    const Map& as_map() const;
    Map& as_map();
    const Extension& as_extension() const;

    // The value under the str key `key` of a map (the first such entry), or nullptr when the key is
    // missing or this is no map.
    const Value* find(std::string_view key) const;

    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double, std::string, Binary, Array, Map,
                 Extension>
        storage_;
};

// "nil", "bool", "int", "uint", "float32", "float64", "str", "bin", "array", "map", "ext".
std::string_view type_name(Value::Type type);

// A one-line text for logs: str values as they are, bin as "<N bytes>", containers in brackets.
std::string describe(const Value& value);

}  // namespace platform::msgpack
