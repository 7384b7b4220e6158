#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"

namespace test_support {

struct RabbitMqUser {
    std::string name;
    std::string password;
    std::string configure = ".*";
    std::string write = ".*";
    std::string read = ".*";
};

struct RabbitMqOptions {
    // Also serve wss, with a test CA made in the broker's folder (see RabbitMq::ca_file).
    bool tls = false;
    // Accept RS256 tokens signed by this public key (PEM) as the passcode; empty: internal users only.
    std::filesystem::path oauth2_signing_key;
    std::string oauth2_key_id = "zat-test";
    std::vector<RabbitMqUser> users;
    std::vector<std::string> queues;  // durable queues to declare, e.g. "agent.abc"
};

// A private RabbitMQ with Web-STOMP at path "/mq/vedrive" on free 127.0.0.1 ports, in a temporary folder,
// run through sandbox/broker/rabbitmq-start. Start-up takes a few seconds: make one per test binary
// (see RabbitMqEnvironment). Destruction stops the broker and its epmd and removes the folder.
class RabbitMq {
public:
    explicit RabbitMq(RabbitMqOptions options);
    ~RabbitMq();

    // Stops the broker (clients see their sockets close) and starts it again on the same ports and data.
    void stop();
    void start();

    std::uint16_t ws_port() const { return base_port_ + 2; }
    std::uint16_t wss_port() const;
    // The CA that signed the wss certificate (for localhost and 127.0.0.1).
    std::filesystem::path ca_file() const;
    const std::filesystem::path& dir() const { return temp_.path(); }
    // rabbitmqctl with these arguments against this broker; returns its output, fails on a non-zero status.
    std::string ctl(const std::vector<std::string>& arguments) const;

private:
    RabbitMqOptions options_;
    TempDir temp_{"zat-rabbitmq"};
    std::unique_ptr<ChildProcess> process_;
    std::uint16_t base_port_ = 0;
};

// Starts one broker for all the cases of a test binary:
//   ::testing::AddGlobalTestEnvironment(new RabbitMqEnvironment(options));
// and reach it from the cases with RabbitMqEnvironment::broker().
class RabbitMqEnvironment : public ::testing::Environment {
public:
    explicit RabbitMqEnvironment(RabbitMqOptions options) : options_(std::move(options)) {}
    void SetUp() override;
    void TearDown() override;
    static RabbitMq& broker();

private:
    RabbitMqOptions options_;
};

}  // namespace test_support
