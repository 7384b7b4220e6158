#pragma once
#include <string>
#include <string_view>

namespace lumora::iam {

// Base64 with the URL-safe alphabet and without padding, as JSON Web Tokens and Keys write their parts.
std::string base64url_encode(std::string_view bytes);
// Throws std::invalid_argument for a character outside the alphabet (padding included) or a length that
// no encoding has.
std::string base64url_decode(std::string_view text);

}  // namespace lumora::iam
