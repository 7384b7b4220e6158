#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace test_support {

// A cpp-httplib server on 127.0.0.1 and a free port, serving on a thread of its own from construction
// until destruction. Register handlers on server() before the first request.
class LocalHttpServer {
public:
    // Plain HTTP.
    LocalHttpServer();
    // HTTPS with this certificate and key (PEM files).
    LocalHttpServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    // "http://127.0.0.1:{port}" (https for TLS); `host` replaces the address, e.g. "localhost".
    std::string url(const std::string& host = "127.0.0.1") const;

private:
    void start();

    std::unique_ptr<httplib::Server> server_;
    bool tls_;
    int port_ = 0;
    std::thread thread_;
};

// A private certificate authority and a server certificate for localhost and 127.0.0.1 signed by it,
// made with the sandbox's make-ca script in `dir`.
struct TestCa {
    std::filesystem::path ca_pem;
    std::filesystem::path server_pem;
    std::filesystem::path server_key;
};
TestCa make_test_ca(const std::filesystem::path& dir, const std::string& name);

}  // namespace test_support
