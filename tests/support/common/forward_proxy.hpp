#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"

namespace test_support {

// A squid forward proxy on a free 127.0.0.1 port in a temporary folder that lets one user through with basic
// authentication (its helper basic_ncsa_auth, with a password file made by openssl), to any host and port.
class ForwardProxy {
public:
    ForwardProxy(std::string user, std::string password);
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://user:password@127.0.0.1:port".
    std::string url_with(const std::string& user, const std::string& password) const;
    // Its access log: one line per request, e.g. "... TCP_TUNNEL/200 ... CONNECT 127.0.0.1:8080 agent ...".
    std::string access_log() const;
    // Whether the access log shows `fragment` within `timeout` (squid writes it when a request ends).
    bool wait_for_access(const std::string& fragment, std::chrono::milliseconds timeout) const;

private:
    TempDir dir_{"zat-proxy"};
    std::uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace test_support
