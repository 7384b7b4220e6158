/*
 * Splits URL text with curl's URL parser and copies the pieces into a Url that owns its strings,
 * so the curl handle lives no longer than the parse.
 */
#include "platform/http/url.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

#include <curl/curl.h>

namespace platform::http {
namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl allocates the string it returns, so it is copied and then released with curl_free. A
// missing part and any other error both become nullopt. With flags 0, percent escapes stay
// undecoded and a port that was not written is not filled in from the scheme.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

// A password is written only together with a user: user "u", password "p", host "h" and port 8080
// give "u:p@h:8080".
std::string Url::netloc() const {
    std::string out;
    if (user) out += *user + (password ? ":" + *password : "") + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::optional<Url> parse_url(const std::string& text) {
    // curl reads the text only up to a NUL byte: a URL holding one would be taken for a shorter one.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    // Any scheme is accepted here; callers decide which they allow.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    Url url;
    url.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.user = part(handle.get(), CURLUPART_USER);
    url.password = part(handle.get(), CURLUPART_PASSWORD);
    url.host = part(handle.get(), CURLUPART_HOST).value_or("");
    // curl has already checked the port as a number, so std::stol gets plain digits.
    if (auto port = part(handle.get(), CURLUPART_PORT)) url.port = std::stol(*port);
    url.path = part(handle.get(), CURLUPART_PATH).value_or("");
    url.query = part(handle.get(), CURLUPART_QUERY);
    url.fragment = part(handle.get(), CURLUPART_FRAGMENT);
    // Path, query and user information keep their case, which can matter there.
    for (std::string* text : {&url.scheme, &url.host}) {
        std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::tolower(c); });
    }
    if (url.query && url.query->empty()) url.query.reset();
    if (url.fragment && url.fragment->empty()) url.fragment.reset();
    return url;
}

}  // namespace platform::http
