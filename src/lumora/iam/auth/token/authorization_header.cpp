/*
 * Takes the token out of an authorisation header's value, and puts such a value together from
 * prefix and token.
 */
#include "lumora/iam/auth/token/authorization_header.hpp"

#include <stdexcept>

namespace lumora::iam {

std::string get_token_from_header(std::string_view header) {
    constexpr std::string_view SCHEME_TAIL = "earer";
    constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";
    // In "Bearer abc" the match is at 1, so the token is cut from offset 6, as " abc", and then
    // trimmed.
    const auto scheme = header.find(SCHEME_TAIL);
    if (scheme == std::string_view::npos)
        throw std::invalid_argument("The authorization header carries no bearer token");
    std::string_view token = header.substr(scheme + SCHEME_TAIL.size());
    const auto first = token.find_first_not_of(WHITE_SPACE);
    // A scheme with nothing but white space after it gives an empty token, not an exception.
    if (first == std::string_view::npos) return {};
    return std::string(token.substr(first, token.find_last_not_of(WHITE_SPACE) - first + 1));
}

std::string authorization_value(std::string_view prefix, std::string_view token) {
    // Without this case an empty prefix would leave a blank before the token.
    if (prefix.empty()) return std::string(token);
    std::string value(prefix);
    value += ' ';
    value += token;
    return value;
}

}  // namespace lumora::iam
