#include "support/common/forward_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/common/wait_until.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port that was free a moment ago; squid fails to start in the rare case that another took it meanwhile.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port for the proxy");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// An htpasswd line ("user:$apr1$...") by the openssl command.
std::string password_line(const std::string& user, const std::string& password) {
    const std::string command = "openssl passwd -apr1 -stdin";
    std::FILE* pipe = ::popen(("echo '" + password + "' | " + command).c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::array<char, 256> buffer{};
    std::string hash;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) hash += buffer.data();
    if (::pclose(pipe) != 0 || hash.empty()) throw std::runtime_error(command + " failed");
    return user + ":" + hash;
}

}  // namespace

ForwardProxy::ForwardProxy(std::string user, std::string password) {
    // squid drops root's privileges to its own user, which must write the logs and read the password file.
    fs::permissions(dir_.path(), fs::perms::all);
    write_file(dir_ / "passwd", password_line(user, password));
    fs::permissions(dir_ / "passwd",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    port_ = free_port();
    const std::string dir = dir_.path().string();
    write_file(dir_ / "squid.conf", "http_port 127.0.0.1:" + std::to_string(port_) + "\npid_filename " + dir +
                                        "/squid.pid\naccess_log stdio:" + dir + "/access.log\ncache_log " + dir +
                                        "/cache.log\ncache_store_log none\ncache deny all\ncoredump_dir " + dir +
                                        "\nauth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir +
                                        "/passwd\nauth_param basic realm zat-test\n"
                                        "acl authenticated proxy_auth REQUIRED\nhttp_access allow authenticated\n"
                                        "http_access deny all\nshutdown_lifetime 0 seconds\n");
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"squid", "-N", "-f", dir + "/squid.conf"},
                                              std::map<std::string, std::string>{}, dir_ / "squid-stderr.txt");
    if (!wait_until([this] { return accepts_connections(port_); }, 30s, 50ms)) {
        throw std::runtime_error("squid did not listen on port " + std::to_string(port_) + ": " +
                                 read_file(dir_ / "squid-stderr.txt"));
    }
}

ForwardProxy::~ForwardProxy() { process_->terminate(5s); }

std::string ForwardProxy::url_with(const std::string& user, const std::string& password) const {
    return "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_);
}

std::string ForwardProxy::access_log() const {
    std::error_code error;
    return fs::exists(dir_ / "access.log", error) ? read_file(dir_ / "access.log") : std::string();
}

bool ForwardProxy::wait_for_access(const std::string& fragment, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return access_log().find(fragment) != std::string::npos; }, timeout, 50ms);
}

}  // namespace test_support
