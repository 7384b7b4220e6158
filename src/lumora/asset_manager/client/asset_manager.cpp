// Construction of AssetManager: its settings, the shared HTTP client and what is built on them.
#include "lumora/asset_manager/client/asset_manager.hpp"

#include "lumora/asset_manager/common/constants.hpp"
#include "lumora/utils/requests_session.hpp"
#include "platform/log/secrets.hpp"

namespace lumora::asset_manager {
namespace http = platform::http;
namespace {

std::shared_ptr<http::HttpClient> create_http_client(const AssetManagerConfig& config) {
    http::RetryPolicy retry;
    retry.total = config.max_retries;
    // POST is in the list, so a POST answered with 503, for example, can be sent again;
    // AssetManagerClient::upload opts its own requests out through repeatable_once_sent.
    retry.methods = {"GET", "POST", "PUT", "DELETE"};
    retry.statuses = {429, 502, 503, 504};
    retry.backoff_factor = http::Seconds(1);
    utils::RequestsSessionArgs args;
    args.verify_ssl = config.verify_ssl_cert;
    args.certificate = config.ssl_certificate;
    args.max_retries = retry;
    auto client = utils::create_requests_session(std::move(args));
    http::Headers extra;
    for (const auto& [name, value] : config.extra_headers) extra.set(name, value);
    client->merge_headers(extra);
    return client;
}

}  // namespace

// Members are initialised in the order the class declares them, so config_ must stay declared
// before http_client_, whose initialiser dereferences it, and both before the two objects that
// receive them.
AssetManager::AssetManager(AssetManagerConfig config)
    : config_(std::make_shared<AssetManagerConfig>(std::move(config))),
      http_client_(create_http_client(*config_)),
      client_(config_, http_client_),
      file_downloader_(config_, http_client_) {
    if (config_->explicit_auth_token) platform::log::register_secret(*config_->explicit_auth_token);
}

void AssetManager::set_auth_token(std::optional<std::string> token) {
    // Registration comes before the move, which would leave the token's text unspecified. The
    // configuration is shared with client_, which asks it for the token on every request, so the
    // change applies from the next one.
    if (token) platform::log::register_secret(*token);
    config_->explicit_auth_token = std::move(token);
}

}  // namespace lumora::asset_manager
