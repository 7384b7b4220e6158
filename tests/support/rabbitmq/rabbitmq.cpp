/*
 * Runs a RabbitMQ broker for tests through the sandbox's scripts. The constructor makes the TLS
 * files if asked and calls start(), which turns the options into script arguments and waits for
 * the ready line that carries the base port; the other ports are offsets from it. Broker data and
 * certificates live under dir(), which outlasts stop(), so a later start() finds them again.
 * RabbitMqEnvironment keeps one such broker in a static holder for a whole test binary.
 */
#include "support/rabbitmq/rabbitmq.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace test_support {
namespace {

constexpr auto START_TIMEOUT = std::chrono::seconds(400);  // the script allows 180 s twice
const char* const TLS_NAME = "broker";

// The one holder that SetUp() fills, TearDown() empties and broker() reads; it is null outside
// that span.
std::unique_ptr<RabbitMq>& shared_broker() {
    static std::unique_ptr<RabbitMq> broker;
    return broker;
}

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string reopened: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

RabbitMq::RabbitMq(RabbitMqOptions options) : options_(std::move(options)) {
    if (options_.tls) {
        // Made here and not in start(), so a restarted broker keeps its CA and clients that trust
        // ca_file() still accept it.
        const auto make_ca = (source_dir() / "sandbox/tls/make-ca").string();
        if (std::system((quote(make_ca) + " " + quote((dir() / "tls").string()) + " " + TLS_NAME).c_str()) != 0) {
            throw std::runtime_error("sandbox/tls/make-ca failed for the broker's test CA");
        }
    }
    start();
}

RabbitMq::~RabbitMq() { stop(); }

void RabbitMq::start() {
    std::vector<std::string> argv = {(source_dir() / "sandbox/broker/rabbitmq-start").string(),
                                     (dir() / "broker").string()};
    if (options_.tls) {
        argv.insert(argv.end(), {"--tls", (dir() / "tls").string(), TLS_NAME});
    }
    // The key id is passed only along with a key; without one the token options are left out
    // altogether.
    if (!options_.oauth2_signing_key.empty()) {
        argv.insert(argv.end(),
                    {"--oauth2-key", options_.oauth2_signing_key.string(), "--oauth2-kid", options_.oauth2_key_id});
    }
    for (const auto& user : options_.users) {
        argv.insert(argv.end(), {"--user", user.name + ":" + user.password + ":" + user.configure + ":" + user.write +
                                               ":" + user.read});
    }
    for (const auto& queue : options_.queues) {
        argv.insert(argv.end(), {"--queue", queue});
    }
    process_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{}, dir() / "start.log");
    const std::string ready = process_->read_line_starting_with("READY ", START_TIMEOUT);
    const std::size_t at = ready.find("base=");
    if (at == std::string::npos) {
        throw std::runtime_error("rabbitmq-start printed an unexpected ready line: " + ready);
    }
    // Skips the five characters of "base=", and stoi stops at the first non-digit, so more fields
    // may follow. With base=25000, ws_port() is 25002 and wss_port() 25003.
    base_port_ = static_cast<std::uint16_t>(std::stoi(ready.substr(at + 5)));
}

void RabbitMq::stop() {
    if (process_) {
        process_->terminate();
        // The reset makes a second stop() do nothing, as when the destructor follows an explicit
        // stop().
        process_.reset();
    }
}

std::uint16_t RabbitMq::wss_port() const {
    if (!options_.tls) {
        throw std::logic_error("this broker was started without wss");
    }
    return base_port_ + 3;
}

std::filesystem::path RabbitMq::ca_file() const { return dir() / "tls" / (std::string(TLS_NAME) + "-ca.pem"); }

std::string RabbitMq::ctl(const std::vector<std::string>& arguments) const {
    std::string command = quote((source_dir() / "sandbox/broker/rabbitmq-ctl").string()) + " " +
                          quote((dir() / "broker").string());
    for (const auto& argument : arguments) {
        command += " " + quote(argument);
    }
    // Merges standard error into the pipe, so that the exception below carries the tool's own
    // message.
    command += " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        throw std::runtime_error("Cannot run " + command);
    }
    std::string output;
    std::array<char, 4096> chunk{};
    while (const std::size_t size = fread(chunk.data(), 1, chunk.size(), pipe.get())) {
        output.append(chunk.data(), size);
    }
    // release() gives up ownership first, so the deleter does not close the pipe a second time;
    // the deleter is there for exceptions thrown while reading.
    if (pclose(pipe.release()) != 0) {
        throw std::runtime_error("rabbitmqctl failed: " + command + "\n" + output);
    }
    return output;
}

void RabbitMqEnvironment::SetUp() { shared_broker() = std::make_unique<RabbitMq>(options_); }

void RabbitMqEnvironment::TearDown() { shared_broker().reset(); }

RabbitMq& RabbitMqEnvironment::broker() {
    if (!shared_broker()) {
        throw std::logic_error("no RabbitMqEnvironment was set up for this test binary");
    }
    return *shared_broker();
}

}  // namespace test_support
