/*
 * Runs a cpp-httplib server inside the test process, plain or with TLS, and makes test
 * certificates. Both constructors end in start(), which binds, starts the serving thread and
 * returns once the server runs, so url() is usable as soon as the object exists. The destructor
 * stops the server and joins that thread.
 */
#include "support/http_server/local_http_server.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support/common/temp_dir.hpp"

namespace test_support {

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<httplib::Server>()), tls_(false) { start(); }

LocalHttpServer::LocalHttpServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), tls_(true) {
    if (!server_->is_valid()) throw std::runtime_error("cannot load TLS certificate " + cert_file.string());
    start();
}

void LocalHttpServer::start() {
    // Binding here rather than on the thread makes the port known and lets a failure reach the
    // caller before there is a thread to join.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a local HTTP server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
    server_->stop();
    // The thread uses server_ through this, so it has to end before the members are destroyed.
    if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::url(const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

TestCa make_test_ca(const std::filesystem::path& dir, const std::string& name) {
    const auto script = source_dir() / "sandbox" / "tls" / "make-ca";
    const std::string command = "'" + script.string() + "' '" + dir.string() + "' '" + name + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-ca failed: " + command);
    // The paths follow from `name`: "broker" gives broker-ca.pem, broker-server.pem and
    // broker-server.key.
    return {dir / (name + "-ca.pem"), dir / (name + "-server.pem"), dir / (name + "-server.key")};
}

}  // namespace test_support
