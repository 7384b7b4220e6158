/*
 * Gives checked access to the variant inside a Value and turns values into text. Each as_ accessor
 * probes the variant with get_if and, on a mismatch, ends in wrong_type, whose message names the
 * kind wanted and the kind held. find() returns nullptr instead of throwing. describe() switches
 * on type() before it calls the matching accessor, and calls itself for the contents of arrays and
 * maps.
 */
#include "platform/msgpack/value.hpp"

#include <fmt/format.h>

namespace platform::msgpack {
namespace {

// Being noreturn, this lets the accessors end with a call to it and no return statement.
[[noreturn]] void wrong_type(std::string_view expected, Value::Type actual) {
    throw TypeError(fmt::format("expected {}, got {}", expected, type_name(actual)));
}

}  // namespace

bool Value::as_bool() const {
    if (const auto* value = std::get_if<bool>(&storage_)) {
        return *value;
    }
    wrong_type("bool", type());
}

std::int64_t Value::as_int() const {
    if (const auto* value = std::get_if<std::int64_t>(&storage_)) {
        return *value;
    }
    // The constructor stores non-negative numbers as unsigned, so a signed read has to look here
    // too: Value(5) holds the uint64 5 and as_int() gives 5.
    if (const auto* value = std::get_if<std::uint64_t>(&storage_)) {
        // 9223372036854775807 still passes; one more throws, as the cast below would turn it
        // negative.
        if (*value > static_cast<std::uint64_t>(INT64_MAX)) {
            throw TypeError(fmt::format("integer {} is too large", *value));
        }
        return static_cast<std::int64_t>(*value);
    }
    wrong_type("int", type());
}

std::uint64_t Value::as_uint() const {
    // A signed entry needs no second probe: the constructor stores only negative numbers that way,
    // and those have no unsigned form.
    if (const auto* value = std::get_if<std::uint64_t>(&storage_)) {
        return *value;
    }
    wrong_type("uint", type());
}

double Value::as_double() const {
    if (const auto* value = std::get_if<double>(&storage_)) {
        return *value;
    }
    if (const auto* value = std::get_if<float>(&storage_)) {
        // Widening a float to double is exact, so no precision is lost here.
        return *value;
    }
    wrong_type("float", type());
}

const std::string& Value::as_string() const {
    if (const auto* value = std::get_if<std::string>(&storage_)) {
        return *value;
    }
    wrong_type("str", type());
}

const Binary& Value::as_binary() const {
    if (const auto* value = std::get_if<Binary>(&storage_)) {
        return *value;
    }
    wrong_type("bin", type());
}

const Array& Value::as_array() const {
    if (const auto* value = std::get_if<Array>(&storage_)) {
        return *value;
    }
    wrong_type("array", type());
}

const Map& Value::as_map() const {
    if (const auto* value = std::get_if<Map>(&storage_)) {
        return *value;
    }
    wrong_type("map", type());
}

Map& Value::as_map() {
    if (auto* value = std::get_if<Map>(&storage_)) {
        return *value;
    }
    wrong_type("map", type());
}

const Extension& Value::as_extension() const {
    if (const auto* value = std::get_if<Extension>(&storage_)) {
        return *value;
    }
    wrong_type("ext", type());
}

const Value* Value::find(std::string_view key) const {
    const auto* map = std::get_if<Map>(&storage_);
    if (map == nullptr) {
        return nullptr;
    }
    // A linear scan in entry order, which is why the first of several equal keys wins. is_string()
    // is tested first because as_string() would throw on a key of another kind. The returned
    // pointer leads into this map and is valid only while the entry stays in place.
    for (const auto& [entry_key, entry_value] : *map) {
        if (entry_key.is_string() && entry_key.as_string() == key) {
            return &entry_value;
        }
    }
    return nullptr;
}

// The variant compares the held alternative before the content, so a float32 1.0 differs from a
// float64 1.0. Maps compare entry by entry, so the same entries in another order are unequal.
bool Value::operator==(const Value& other) const { return storage_ == other.storage_; }

std::string_view type_name(Value::Type type) {
    switch (type) {
        case Value::Type::nil: return "nil";
        case Value::Type::boolean: return "bool";
        case Value::Type::integer: return "int";
        case Value::Type::unsigned_integer: return "uint";
        case Value::Type::float32: return "float32";
        case Value::Type::float64: return "float64";
        case Value::Type::string: return "str";
        case Value::Type::binary: return "bin";
        case Value::Type::array: return "array";
        case Value::Type::map: return "map";
        case Value::Type::extension: return "ext";
    }
    return "unknown";
}

std::string describe(const Value& value) {
    // type() is the variant's index cast to the enum, so the enumerators must keep the order of
    // the variant's alternatives, or the accessors called here would throw.
    switch (value.type()) {
        case Value::Type::nil: return "nil";
        case Value::Type::boolean: return value.as_bool() ? "true" : "false";
        case Value::Type::integer: return std::to_string(value.as_int());
        case Value::Type::unsigned_integer: return std::to_string(value.as_uint());
        // Both widths print as a double, so a float32 made from 0.1f shows as 0.10000000149011612.
        case Value::Type::float32:
        case Value::Type::float64: return fmt::format("{}", value.as_double());
        case Value::Type::string: return value.as_string();
        case Value::Type::binary: return fmt::format("<{} bytes>", value.as_binary().bytes.size());
        case Value::Type::extension:
            return fmt::format("<ext {}, {} bytes>", value.as_extension().type, value.as_extension().data.size());
        case Value::Type::array: {
            std::string out = "[";
            for (const auto& item : value.as_array()) {
                out += (out.size() > 1 ? ", " : "") + describe(item);
            }
            return out + "]";
        }
        case Value::Type::map: {
            std::string out = "{";
            for (const auto& [key, item] : value.as_map()) {
                out += (out.size() > 1 ? ", " : "") + describe(key) + ": " + describe(item);
            }
            return out + "}";
        }
    }
    return {};
}

}  // namespace platform::msgpack
