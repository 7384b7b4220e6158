/*
 * Keeps the server's address and TLS settings and makes authorised calls with them. The
 * constructor reduces the URL once, and the host, the port and the request path are derived from
 * that kept text on demand. Tokens are not kept here: each call asks the shared token manager, so
 * a renewed one is picked up.
 */
#include "lumora/run_agent/endpoint/client.hpp"

#include <cctype>
#include <stdexcept>

#include "lumora/iam/auth/iam_exception.hpp"
#include "lumora/run_agent/endpoint/server_url.hpp"
#include "lumora/utils/send_http_request.hpp"
#include "platform/http/url.hpp"

namespace lumora::run_agent {
namespace {

// A failure here is a logic error rather than bad input, because the constructor has already
// parsed the same text.
platform::http::Url parsed(const std::string& server_url) {
    auto url = platform::http::parse_url(server_url);
    if (!url) throw std::logic_error("server URL was validated at construction: " + server_url);
    return *url;
}

// The agent ID goes into the URL as one path segment, whatever characters it holds.
std::string path_segment(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The high half of the byte comes first: "/" is 0x2F and becomes "%2F", so an ID "a/b"
            // stays one segment, "a%2Fb".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace

Client::Client(const std::string& server_url, std::shared_ptr<iam::TokenManager> token_manager, bool verify_ssl,
               std::optional<std::string> certificate)
    : server_url_(validated_server_url(server_url)),
      token_manager_(std::move(token_manager)),
      verify_ssl_(verify_ssl),
      certificate_(std::move(certificate)) {}

std::string Client::host() const {
    std::string host = parsed(server_url_).host;
    // "[::1]" becomes "::1"; the size test keeps a lone bracket from matching both ends.
    if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

int Client::port() const {
    const auto url = parsed(server_url_);
    // An explicit port 0 counts as none given, so an https URL with ":0" yields 443.
    if (url.port && *url.port != 0) return static_cast<int>(*url.port);
    return is_ssl() ? 443 : 80;
}

// The case-sensitive test is enough because the kept URL has its scheme in lower case.
bool Client::is_ssl() const { return server_url_.starts_with("https://"); }

std::string Client::access_token() const {
    auto token = token_manager_->access_token();
    if (!token) throw iam::IamException("The identity server sent no access token");
    return *token;
}

// The texts are taken by value so that the coroutine owns them while it is suspended in the token
// request.
boost::asio::awaitable<void> Client::update_agent_error(std::string agent_id, std::string error_msg) const {
    auto token = co_await token_manager_->access_token_async();
    if (!token) throw iam::IamException("The identity server sent no access token");
    utils::HttpRequestArgs args;
    args.endpoint_url = server_url_ + "/ai/agents/" + path_segment(agent_id) + "/error";
    args.method = "PUT";
    args.json = nlohmann::json{{"last_error", error_msg}};
    args.headers["Authorization"] = "Bearer " + *token;
    args.verify_ssl = verify_ssl_;
    args.certificate = certificate_;
    co_await utils::send_http_request(std::move(args));
}

}  // namespace lumora::run_agent
