#include "support/git/git_http_server.hpp"

#include <cstdlib>
#include <stdexcept>

namespace test_support {
namespace {

std::vector<std::string> server_command(const std::filesystem::path& project_root, const std::string& user,
                                        const std::string& password) {
    const char* source = std::getenv("ZAT_SOURCE_DIR");
    if (!source) throw std::runtime_error("ZAT_SOURCE_DIR is not set");
    const auto script = std::filesystem::path(source) / "tests/support/git/git_http_server.js";
    return {"node", script.string(), project_root.string(), user, password};
}

}  // namespace

GitHttpServer::GitHttpServer(const std::filesystem::path& project_root, const std::string& user,
                             const std::string& password)
    : process_(server_command(project_root, user, password)) {
    const std::string line = process_.read_line_starting_with("listening ", std::chrono::seconds(30));
    port_ = std::stoi(line.substr(10));
}

std::string GitHttpServer::url(const std::string& user, const std::string& repository) const {
    return "http://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + repository;
}

}  // namespace test_support
