#pragma once
#include <string>
#include <string_view>

namespace lumora::iam {

// Reading and writing the value of an authorisation header.

// The token of an authorisation header's value: everything after the first "earer" (so "Bearer" and
// "bearer"), without surrounding white space. Throws std::invalid_argument when there is no "earer"; the
// message never shows the value.
std::string get_token_from_header(std::string_view header);

// The value of an authorisation header: the prefix (the scheme, e.g. "Bearer"), one blank and the token,
// or the token alone when the prefix is empty.
std::string authorization_value(std::string_view prefix, std::string_view token);

}  // namespace lumora::iam
