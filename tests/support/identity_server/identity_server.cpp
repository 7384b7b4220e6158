/*
 * Starts the node identity server as a child process and gives tests its address, credentials and
 * controls. The constructor writes the config, launches the script and waits for one JSON line
 * from it; that line, kept in ready_, supplies the port, token URL, client secrets and user
 * passwords. The signing key and the test controls are fetched over HTTP from the running process.
 */
#include "support/identity_server/identity_server.hpp"

#include <fstream>
#include <stdexcept>

#include <httplib.h>

namespace test_support {

IdentityServer::IdentityServer(const nlohmann::json& config) : dir_("zat-identity") {
    const auto config_file = dir_.path() / "identity.json";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // node is started.
    std::ofstream(config_file) << config.dump();
    const auto script = source_dir() / "sandbox" / "identity" / "server.js";
    // Port 0 lets the system pick a free port, so the real one has to come back in the ready line.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"node", script.string(), "--port", "0", "--host",
                                                                       "127.0.0.1", "--config", config_file.string(),
                                                                       "--exit-on-stdin-close"},
                                              std::map<std::string, std::string>{}, dir_.path() / "stderr.log");
    ready_ = nlohmann::json::parse(process_->read_line_starting_with("{", std::chrono::seconds(30)));
    port_ = ready_.at("port").get<int>();
    token_url_ = ready_.at("token_url").get<std::string>();
}

IdentityServer::~IdentityServer() {
    // Closing stdin comes first, as the script was started with --exit-on-stdin-close.
    process_->close_stdin();
    process_->terminate(std::chrono::seconds(5));
}

std::string IdentityServer::signing_key_pem() const {
    httplib::Client client("127.0.0.1", port_);
    const auto answer = client.Get("/_sandbox/public-key.pem");
    if (!answer || answer->status != 200) throw std::runtime_error("The identity server did not hand out its key");
    return answer->body;
}

std::string IdentityServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/auth"; }

std::string IdentityServer::client_secret(const std::string& client_id) const {
    // at() throws for a client that the ready line does not list, so a mistyped id fails here and
    // not later at sign-in.
    return ready_.at("clients").at(client_id).get<std::string>();
}

std::string IdentityServer::user_password(const std::string& username) const {
    return ready_.at("users").at(username).get<std::string>();
}

nlohmann::json IdentityServer::control(const std::string& method, const std::string& path,
                                       const nlohmann::json& body) const {
    httplib::Client client("127.0.0.1", port_);
    const std::string full_path = "/_sandbox" + path;
    const std::string payload = body.is_null() ? "{}" : body.dump();
    // A GET drops the payload, and a method other than GET and PATCH is sent as POST. A null body
    // travels as "{}", so the server still gets valid JSON.
    httplib::Result result = method == "GET"     ? client.Get(full_path.c_str())
                             : method == "PATCH" ? client.Patch(full_path.c_str(), payload, "application/json")
                                                 : client.Post(full_path.c_str(), payload, "application/json");
    if (!result) throw std::runtime_error("identity server control " + method + " " + path + " failed to connect");
    if (result->status >= 400) {
        throw std::runtime_error("identity server control " + method + " " + path + " answered " +
                                 std::to_string(result->status) + ": " + result->body);
    }
    // An empty answer becomes a null value, because parse would throw on empty text.
    return result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body);
}

IdentityServer& IdentityServer::shared() {
    // Destroyed at exit, which stops the node process; its stdin closing stops it too if we crash.
    static IdentityServer server;
    // Initialisation of the static is thread-safe; if the constructor throws, the next call tries
    // again.
    return server;
}

}  // namespace test_support
