#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/msgpack/value.hpp"

namespace platform::msgpack {

// Bytes that are not exactly one well-formed MessagePack value (truncated, trailing bytes, malformed,
// too deeply nested, or a str that is not UTF-8).
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that cannot be written (a str that is not UTF-8).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Containers nested deeper than this are refused, so that hostile input cannot exhaust the stack.
inline constexpr std::size_t MAX_NESTING_DEPTH = 64;

Value decode(std::string_view bytes);
std::string encode(const Value& value);

}  // namespace platform::msgpack
