#include "lumora/run_agent/commands/git_directory.hpp"

#include <algorithm>
#include <cctype>

namespace lumora::run_agent::commands {
namespace {

bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// The URL without its scheme, if it has one ("http:", "file:", not "user@host:").
std::string_view without_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url.front())))
        return url;
    const std::string_view scheme = url.substr(0, colon);
    return std::all_of(scheme.begin(), scheme.end(), is_scheme_char) ? url.substr(colon + 1) : url;
}

std::string_view url_path(std::string_view url) {
    std::string_view rest = without_scheme(url);
    if (rest.starts_with("//")) {
        const auto end = rest.find_first_of("/?#", 2);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    rest = rest.substr(0, rest.find('#'));
    return rest.substr(0, rest.find('?'));
}

// The name without its last extension; leading dots never start one (".git" and ".." stay whole).
std::string_view without_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return name;
    const bool only_dots_before = name.find_first_not_of('.') >= dot;
    return only_dots_before ? name : name.substr(0, dot);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" as the byte it stands for; any other "%" stays as it is, as git reads it.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string get_git_directory(std::string_view url) {
    const std::string_view path = url_path(url);
    const auto slash = path.rfind('/');
    return std::string(without_extension(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

UrlWithoutPassword take_password_out(std::string_view url) {
    const std::string_view rest = without_scheme(url);
    if (rest.size() == url.size() || !rest.starts_with("//")) return {std::string(url)};
    const std::size_t authority_start = url.size() - rest.size() + 2;
    const std::string_view authority =
        url.substr(authority_start, url.find_first_of("/?#", authority_start) - authority_start);
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return {std::string(url)};
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    if (colon == std::string_view::npos) return {std::string(url), percent_decoded(userinfo)};
    return {std::string(url.substr(0, authority_start + colon)) + std::string(url.substr(authority_start + at)),
            percent_decoded(userinfo.substr(0, colon)), percent_decoded(userinfo.substr(colon + 1))};
}

}  // namespace lumora::run_agent::commands
