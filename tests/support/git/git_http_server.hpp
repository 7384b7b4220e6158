#pragma once
#include <filesystem>
#include <string>

#include "support/common/child_process.hpp"

namespace test_support {

// An authenticated HTTP git remote: `git http-backend` behind a node server on 127.0.0.1 that requires
// basic auth with `user` and `password`. Serves every repository under `project_root`; stopped with
// the object.
class GitHttpServer {
public:
    GitHttpServer(const std::filesystem::path& project_root, const std::string& user, const std::string& password);

    int port() const { return port_; }
    // "http://{user}@127.0.0.1:{port}/{repository}": the password comes from the ask-pass program.
    std::string url(const std::string& user, const std::string& repository) const;

private:
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace test_support
