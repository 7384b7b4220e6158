/*
 * Fills a request's body from form fields or a JSON value and sets the matching Content-Type in
 * the same call.
 */
#include "platform/http/request.hpp"

#include <cctype>

namespace platform::http {
namespace {

// Escapes byte by byte, so "é" in UTF-8 (C3 A9) becomes "%C3%A9". The bytes are unsigned because a
// negative value would be invalid for std::isalnum and as an index into hex.
void append_form_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
}

}  // namespace

std::string form_encode(const FormFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Each field adds at least '=', so a non-empty `out` means a field came before, even one
        // with empty name and value.
        if (!out.empty()) out += '&';
        append_form_escaped(out, name);
        out += '=';
        append_form_escaped(out, value);
    }
    return out;
}

Request& Request::form(const FormFields& fields) {
    body = form_encode(fields);
    headers.set("Content-Type", "application/x-www-form-urlencoded");
    return *this;
}

Request& Request::json(const nlohmann::json& value) {
    body = value.dump();
    headers.set("Content-Type", "application/json");
    return *this;
}

}  // namespace platform::http
