// URLs from the settings file: the server URL and the identity server's token URL. The URL parser gives
// parts that describe a URL it accepts again; a server URL is refused with its own message or kept as a
// scheme and host that pass again unchanged; the identity settings derived from a token URL either fail
// with invalid_argument or hold endpoints of the documented shape, whatever the text.
#include <algorithm>
#include <stdexcept>

#include <fuzzer/FuzzedDataProvider.h>

#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/run_agent/endpoint/server_url.hpp"
#include "platform/http/url.hpp"
#include "support/property.hpp"

namespace {

namespace http = platform::http;
using lumora::iam::AuthConfig;

bool is_lower(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c >= 'A' && c <= 'Z'; });
}

// The schemes the agent connects with; curl gives other schemes (file:) paths of other shapes.
// Already the first reading may decode a host's escape into one ("zat%7F" holds DEL).
bool has_control(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool is_network_scheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// The URL written back from its parts.
std::string rebuilt(const http::Url& url) {
    std::string text = url.scheme + "://" + url.netloc() + url.path;
    if (url.query) text += "?" + *url.query;
    if (url.fragment) text += "#" + *url.fragment;
    return text;
}

bool same_parts(const http::Url& a, const http::Url& b) {
    return a.scheme == b.scheme && a.user == b.user && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

void check_parsed(const std::string& text) {
    const std::optional<http::Url> url = http::parse_url(text);
    if (!url) return;
    FUZZ_EXPECT(text.find('\0') == std::string::npos, "a URL with a NUL byte was read as the text before it");
    FUZZ_EXPECT(!url->scheme.empty() && is_lower(url->scheme) && is_lower(url->host),
                "scheme or host not in lower case");
    FUZZ_EXPECT(!url->port || (*url->port >= 0 && *url->port <= 65535), "a port out of range");
    if (!is_network_scheme(url->scheme)) return;
    FUZZ_EXPECT(url->path.empty() || url->path.front() == '/', "a path that does not start with /");
    // curl decodes a host's percent escapes once per reading ("5%3%35" reads as "5%35", then "55", which
    // the next reading takes for 0.0.0.55), so the parts must settle within as many readings as the text
    // is long: each one that changes them makes the host shorter. A decoded host may hold a control
    // character ("5%1%35" becomes "5\x15"), which no further reading takes for a URL: that ends the check.
    std::optional<http::Url> current = url;
    for (std::size_t reading = 0; reading <= text.size(); ++reading) {
        const std::optional<http::Url> next = http::parse_url(rebuilt(*current));
        if (!next) {
            FUZZ_EXPECT(reading > 0 || current->host.find('%') != std::string::npos || has_control(current->host),
                        "the parts of a URL do not make a URL");
            return;
        }
        if (reading > 0 && same_parts(*current, *next)) return;
        current = next;
    }
    FUZZ_EXPECT(false, "the parts of a URL never settle when read again");
}

// The endpoint reads its host and port from the kept URL whenever asked, so it must parse, and keep
// passing the check it passed once.
void check_server_url(const std::string& text) {
    std::string kept;
    try {
        kept = lumora::run_agent::validated_server_url(text);
    } catch (const std::invalid_argument& refusal) {
        // what() is a C string: a URL holding a NUL byte shows up to it.
        const std::string expected = "Invalid server url: " + text;
        FUZZ_EXPECT(std::string(refusal.what()) == expected.c_str(), "a server URL refused with another message");
        return;
    }
    const std::optional<http::Url> url = http::parse_url(kept);
    FUZZ_EXPECT(url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty() &&
                    url->path.size() <= 1 && !url->query && !url->fragment,
                "an accepted server URL is not a scheme and a host");
    FUZZ_EXPECT(lumora::run_agent::validated_server_url(kept) == kept,
                "an accepted server URL changes when checked again");
}

bool ends_with_slash(const std::string& text) { return !text.empty() && text.back() == '/'; }

void check_token_url(const std::string& token_url) {
    // An empty token URL counts as none: the settings then come from the environment.
    if (token_url.empty()) return;
    std::optional<AuthConfig> config;
    try {
        config = AuthConfig::from_token_url(token_url);
    } catch (const std::invalid_argument&) {
        const std::string head = token_url.substr(0, token_url.find("/protocol"));
        FUZZ_EXPECT(head.find("/realms/") == std::string::npos, "a token URL with a realm was refused");
        return;
    }
    FUZZ_EXPECT(config->KEYCLOAK_REALM().has_value(), "a token URL gave no realm");
    FUZZ_EXPECT(!ends_with_slash(config->KEYCLOAK_BASE_URL()) && !ends_with_slash(config->KEYCLOAK_FRONTEND_URL()),
                "a base URL ends in /");
    const std::string& oidc = config->KEYCLOAK_OIDC_URL();
    FUZZ_EXPECT(oidc.ends_with("/realms/" + *config->KEYCLOAK_REALM() + "/protocol/openid-connect"),
                "the OIDC URL does not end with the realm's path");
    FUZZ_EXPECT(config->KEYCLOAK_TOKEN_URL() == oidc + "/token" && config->KEYCLOAK_CERT_URL() == oidc + "/certs",
                "the endpoints are not built on the OIDC URL");
    FUZZ_EXPECT(token_url.starts_with(config->KEYCLOAK_JWT_ISSUER()), "the issuer is not cut from the token URL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string first = provider.ConsumeRandomLengthString(512);
    const std::string second = provider.ConsumeRemainingBytesAsString();
    check_parsed(first);
    check_server_url(first);
    check_token_url(second);
    (void)lumora::iam::normalise_url(first);
    (void)lumora::iam::build_url(first, second, "/protocol/openid-connect");
    return 0;
}
