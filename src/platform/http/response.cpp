/*
 * Reduces a Content-Type header to its bare media type: " Text/HTML ; charset=utf-8" becomes
 * "text/html".
 */
#include "platform/http/response.hpp"

#include <algorithm>
#include <cctype>

namespace platform::http {

std::string Response::content_type() const {
    std::string value = headers.get("Content-Type").value_or("");
    // Without a ';' find gives npos, and substr then keeps the whole value.
    value = value.substr(0, value.find(';'));
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), not_space));
    // base() points just past the last non-space character.
    value.erase(std::find_if(value.rbegin(), value.rend(), not_space).base(), value.end());
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    return value;
}

}  // namespace platform::http
