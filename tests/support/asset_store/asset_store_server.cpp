/*
 * Runs the sandbox asset store as a node child process and drives it over HTTP. The constructor
 * returns once the process has reported its port, which the later requests use. Access tokens come
 * from the separate identity server, while faults, counters and assets go through control(), which
 * turns failures into exceptions.
 */
#include "support/asset_store/asset_store_server.hpp"

#include <stdexcept>

#include <httplib.h>

namespace test_support {

AssetStoreServer::AssetStoreServer() : dir_("zat-asset-store") {
    const std::string realm_url = identity().base_url() + "/realms/zat";
    const auto script = source_dir() / "sandbox" / "asset-store" / "server.js";
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The realm URL is
    // passed at the start, so the identity server's address must be known by then.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"node", script.string(), "--port", "0", "--host", "127.0.0.1", "--realm-url",
                                 realm_url, "--data-dir", (dir_.path() / "data").string(), "--exit-on-stdin-close"},
        std::map<std::string, std::string>{}, dir_.path() / "stderr.log");
    // The ready message is a line of JSON such as {"port": 41234}; output lines before it that do
    // not start with a brace are passed over.
    const auto ready = nlohmann::json::parse(process_->read_line_starting_with("{", std::chrono::seconds(30)));
    port_ = ready.at("port").get<int>();
}

AssetStoreServer::~AssetStoreServer() {
    // Closing stdin asks the process to exit by itself before terminate() is called.
    process_->close_stdin();
    process_->terminate(std::chrono::seconds(5));
}

std::string AssetStoreServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string AssetStoreServer::access_token(const std::string& client_id) const {
    httplib::Client client("127.0.0.1", identity().port());
    const httplib::Params form = {{"grant_type", "client_credentials"},
                                  {"client_id", client_id},
                                  {"client_secret", identity().client_secret(client_id)}};
    const std::string path = identity().token_url().substr(identity().token_url().find("/auth/"));
    const httplib::Result result = client.Post(path.c_str(), form);
    if (!result || result->status != 200) throw std::runtime_error("cannot get an access token for the asset store");
    return nlohmann::json::parse(result->body).at("access_token").get<std::string>();
}

nlohmann::json AssetStoreServer::control(const std::string& method, const std::string& path,
                                         const nlohmann::json& body) const {
    httplib::Client client("127.0.0.1", port_);
    // Leaves room for control requests that take up to two minutes to answer.
    client.set_read_timeout(120, 0);
    const std::string full_path = "/_sandbox/asset-store" + path;
    // Any method other than GET and DELETE is sent as POST, and only POST carries the body.
    httplib::Result result = method == "GET"      ? client.Get(full_path.c_str())
                             : method == "DELETE" ? client.Delete(full_path.c_str())
                                                  : client.Post(full_path.c_str(), body.dump(), "application/json");
    if (!result) throw std::runtime_error("asset store control " + method + " " + path + " failed to connect");
    if (result->status >= 400) {
        throw std::runtime_error("asset store control " + method + " " + path + " answered " +
                                 std::to_string(result->status) + ": " + result->body);
    }
    // An empty answer becomes a JSON null, since parsing an empty text would throw.
    return result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body);
}

nlohmann::json AssetStoreServer::add_asset(const nlohmann::json& asset) const {
    return control("POST", "/assets", asset);
}
void AssetStoreServer::set_faults(const nlohmann::json& faults) const { control("POST", "/faults", faults); }
void AssetStoreServer::clear_faults() const { control("DELETE", "/faults", nullptr); }
nlohmann::json AssetStoreServer::counters() const { return control("GET", "/counters", nullptr); }
void AssetStoreServer::reset_counters() const { control("POST", "/counters/reset", nlohmann::json::object()); }

// The first call starts the server and later calls reuse it. Faults, counters and assets therefore
// carry over between tests in the same process unless a test resets them.
AssetStoreServer& AssetStoreServer::shared() {
    // Destroyed at exit, which stops the node process; its stdin closing stops it too if we crash.
    static AssetStoreServer server;
    return server;
}

}  // namespace test_support
