/*
 * Tries the agent's start-up chain one link at a time and prints what each link used and found.
 * check_settings runs its steps in a fixed order, because each one fills a local that the next
 * needs: the settings section, the TLS context, the token manager, the client and then the broker
 * connection. StepReport turns an exception thrown inside a step into a FAILED line, so the step
 * bodies simply throw. The queue step crosses threads: SubscriptionWatch receives the broker's
 * answer as the connection's listener, while the checking thread waits on it with a time limit.
 */
#include "lumora/run_agent/run_modes/settings_check.hpp"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumora/iam/auth/token/base64url.hpp"
#include "lumora/run_agent/channel/broker_connection.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/endpoint/client.hpp"
#include "lumora/run_agent/endpoint/server_settings.hpp"
#include "lumora/run_agent/startup/settings_resolution.hpp"
#include "platform/http/proxy.hpp"
#include "platform/log/secrets.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/tls/client_context.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;
namespace stomp = platform::stomp;
using namespace std::chrono_literals;

namespace {

// Long enough for a broker under load, short enough for someone waiting at a console.
constexpr auto BROKER_WAIT = 15s;

// Blank lines and line breaks become single spaces: one step, one line.
std::string one_line(const std::string& text) {
    // A break is dropped at the start of the text or after a space, so "a\r\nb" becomes "a b" and
    // not "a  b".
    std::string line;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    return line;
}

// The failure's message followed by those of its nested causes.
std::string message_chain(const std::exception_ptr& error) {
    // Rethrowing is the only way to look inside an exception_ptr. Each level adds its cause after
    // ": ", so a failure "cannot connect" nested around "timed out" reads "cannot connect: timed
    // out".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string text = e.what();
        // rethrow_if_nested does nothing when there is no cause, which ends the recursion. A cause
        // that is not a std::exception ends it too, as "unknown failure".
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            text += ": " + message_chain(std::current_exception());
        }
        return text;
    } catch (...) {
        return "unknown failure";
    }
}

// One line per step; the caller stops at the first failure.
class StepReport {
public:
    explicit StepReport(std::ostream& out) : out_(out) {}

    // `body` returns what the step found; a failure is reported with what the step used. False when the
    // step failed.
    bool step(const std::string& name, const std::string& used, const std::function<std::string()>& body) {
        // The body runs inside this try block, but `name` and `used` are built by the caller
        // beforehand. A failure while building them therefore does not become a FAILED line; it
        // leaves check_settings.
        try {
            const std::string found = body();
            write("ok      " + name + ": " + used + (found.empty() ? "" : ": " + found));
            return true;
        } catch (...) {
            write("FAILED  " + name + ": " + used + ": " + one_line(message_chain(std::current_exception())));
            // Never reset, so finish() reports failure whatever ran afterwards.
            failed_ = true;
            return false;
        }
    }

    int finish() {
        out_ << (failed_ ? "The settings check failed." : "The settings check passed.") << std::endl;
        return static_cast<int>(failed_ ? ExitCode::ERROR : ExitCode::SUCCESS);
    }

private:
    // A failure's text might quote a request; no secret reaches the console.
    void write(const std::string& line) { out_ << platform::log::redact(line) << std::endl; }

    // Borrowed from the caller, so the stream must outlive the report.
    std::ostream& out_;
    bool failed_ = false;
};

std::string trust_description(const TlsSettings& tls) {
    // The order matters: with verification off, certificates in the settings are not mentioned,
    // since they would suggest a check that does not happen.
    if (!tls.verify) return "certificates are not verified (verify_ssl is not 1)";
    if (!tls.certificate || tls.certificate->empty()) return "certificates verified against the system's trust store";
    // Counts the opening markers of the PEM text. Searching on from at + 1 moves past the marker
    // just found, so two certificates in a row give 2 and the plural "certificates".
    std::size_t count = 0;
    for (auto at = tls.certificate->find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = tls.certificate->find("BEGIN CERTIFICATE", at + 1)) {
        ++count;
    }
    return fmt::format("certificates verified against the {} CA certificate{} of the settings file", count,
                       count == 1 ? "" : "s");
}

// The token's "exp" claim read without verifying the token (the broker verifies it).
std::optional<std::time_t> token_expiry(const std::string& token) {
    // The claims are the middle one of the dot-separated parts. In "aa.bbb.c" the dots are at 2
    // and 6, so the part starts at 3 and has 6 - 2 - 1 = 3 characters.
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    // A token may have two dots and still not be a JSON Web Token. Decoding or parsing errors then
    // count as "no expiry known" and do not fail the token step.
    try {
        const auto claims = nlohmann::json::parse(iam::base64url_decode(token.substr(first + 1, second - first - 1)));
        if (claims.contains("exp") && claims["exp"].is_number()) return claims["exp"].get<std::time_t>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// An unreadable expiry is only described, never treated as a failure. The remaining seconds are
// signed and go by this machine's clock, so an expiry 5 seconds ago shows as "in -5 s".
std::string expiry_description(const std::string& token) {
    const auto expiry = token_expiry(token);
    if (!expiry) return "a token that is not a JSON Web Token (its expiry is unknown)";
    const auto left = *expiry - std::time(nullptr);
    return fmt::format("a token that expires at {:%Y-%m-%d %H:%M:%S} UTC (in {} s)", fmt::gmtime(*expiry), left);
}

// Hands the broker's answer to the SUBSCRIBE frame from the receiver thread to the checking one.
class SubscriptionWatch final : public stomp::ConnectionListener {
public:
    static constexpr const char* RECEIPT_ID = "settings-check-subscription";

    void on_receipt(const stomp::Frame& frame) override {
        // Receipts with another ID are ignored; only the one requested by the SUBSCRIBE frame
        // confirms the subscription. The empty string stands for success.
        if (frame.header_or("receipt-id") == RECEIPT_ID) settle(std::string());
    }
    void on_error(const stomp::Frame& frame) override {
        // The fixed prefix keeps the text non-empty even if the broker sends neither message nor
        // body; an empty one would read as a confirmation.
        settle("the broker refused it: " + frame.header_or("message") +
               (frame.body.empty() ? "" : " (" + frame.body + ")"));
    }
    void on_disconnected() override {
        settle(
            "the broker closed the connection instead of confirming the subscription (it does so when the queue "
            "does not exist or the token does not allow reading it)");
    }

    // "" when the subscription was confirmed, else why not.
    std::string wait(std::chrono::milliseconds timeout) {
        // The predicate is tested before waiting, so an answer that arrived between sending the
        // frame and this call is not lost. It also guards against spurious wake-ups.
        std::unique_lock lock(mutex_);
        if (!settled_.wait_for(lock, timeout, [this] { return outcome_.has_value(); })) {
            return fmt::format("no answer from the broker within {} s",
                               std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
        }
        return *outcome_;
    }

private:
    void settle(std::string outcome) {
        std::lock_guard lock(mutex_);
        // The first outcome wins. A broker that sends an ERROR frame and then closes the
        // connection is reported with its own message, not with the general text of
        // on_disconnected.
        if (!outcome_) outcome_ = std::move(outcome);
        settled_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable settled_;
    // Guarded by mutex_. No value means no answer yet, which differs from the empty string of a
    // confirmed subscription.
    std::optional<std::string> outcome_;
};

void subscribe_and_leave(stomp::Connection& connection, SubscriptionWatch& watch, const std::string& queue) {
    // The receipt header makes the broker answer a successful SUBSCRIBE, which STOMP otherwise
    // leaves unanswered. With "client-individual" a message counts as consumed only once it is
    // acknowledged, and nothing here acknowledges one.
    connection.send_frame(stomp::Frame{
        "SUBSCRIBE",
        {{"destination", queue}, {"id", "1"}, {"ack", "client-individual"}, {"receipt", SubscriptionWatch::RECEIPT_ID}},
        {}});
    const std::string refusal = watch.wait(BROKER_WAIT);
    // Thrown so that the surrounding step reports it as its failure.
    if (!refusal.empty()) throw std::runtime_error(refusal);
    connection.disconnect();
}

// The agent keeps trying an identity server that cannot be reached; the check says so after a few seconds.
iam::NoAuthClientOptions quick_token_requests() {
    iam::NoAuthClientOptions options;
    options.retry.retries = 2;
    return options;
}

std::string broker_url(const Client& client) {
    const std::string host = client.host();
    // A colon in the host means an IPv6 address, which needs brackets to keep it apart from the
    // port: "::1" is written "[::1]". The result serves the report and the proxy lookup; the
    // connection gets its options from broker_connection_options.
    return fmt::format("{}://{}:{}{}", client.is_ssl() ? "wss" : "ws",
                       host.find(':') == std::string::npos ? host : "[" + host + "]", client.port(), BROKER_WS_PATH);
}

// The proxy that the agent's connections to `url` go through.
std::string proxy_used(const std::string& url) {
    // Runs while the step's description is being built, outside the step's own try block. An
    // unusable proxy setting therefore has to become text here for the step to start at all.
    try {
        const auto proxy = platform::http::proxy_for_url(url);
        return "proxy " + (proxy ? proxy->url() : std::string("none"));
    } catch (const std::invalid_argument& e) {
        return std::string("proxy unusable: ") + e.what();
    }
}

}  // namespace

int check_settings(const ResolvedSettings& settings, std::ostream& out) {
    StepReport report(out);
    const fs::path ini_file = platform::system::path_from_utf8(settings.ini_file);
    // Declared outside the step, as are the later results, because the body fills it by reference
    // and later steps read it.
    SettingsSection section;
    if (!report.step("settings", settings.ini_file, [&] {
            section = read_settings_section(ini_file, settings.host_url, settings.env_id);
            return fmt::format("section [{}], environment {} (ID {})", section.name, section.settings.at("env_name"),
                               section.settings.at("env_id"));
        })) {
        return report.finish();
    }
    const SettingsMap& config = section.settings;

    const TlsSettings tls = tls_settings(config);
    platform::http::SslContextPtr tls_context;
    if (!report.step("TLS", trust_description(tls), [&] {
            tls_context = platform::tls::create_ssl_context(tls.verify, tls.certificate);
            return std::string();
        })) {
        return report.finish();
    }

    std::shared_ptr<iam::TokenManager> token_manager;
    const std::string& token_url = config.at("token_url");
    if (!report.step("token",
                     fmt::format("client {} at {}, {}", config.at("qte_client_id"), token_url, proxy_used(token_url)),
                     [&] {
                         // The manager is kept after the step: the client below gets the same one.
                         token_manager = create_token_manager(config, tls_context, quick_token_requests());
                         const auto token = token_manager->access_token();
                         if (!token) throw std::runtime_error("the identity server sent no access token");
                         return "got " + expiry_description(*token);
                     })) {
        return report.finish();
    }

    std::shared_ptr<Client> client;
    if (!report.step("server", config.at("host_url"), [&] {
            client = std::make_shared<Client>(config.at("host_url"), token_manager, tls.verify, tls.certificate);
            return std::string();
        })) {
        return report.finish();
    }

    const std::string queue = agent_queue_name(config.at("env_id"));
    auto watch = std::make_shared<SubscriptionWatch>();
    // Declared after tls_context and watch, so it is destroyed before them. The options hold a raw
    // pointer taken from tls_context, which must stay valid while the connection exists.
    std::optional<stomp::Connection> connection;
    if (report.step("broker", broker_url(*client) + " as " + queue + ", " + proxy_used(broker_url(*client)), [&] {
            stomp::ConnectionOptions options = broker_connection_options(*client, tls_context.get(), queue);
            // One attempt only: the check reports a broker it cannot reach at once and does not
            // keep trying.
            options.max_open_attempts = 1;
            options.connect_timeout = BROKER_WAIT;
            connection.emplace(std::move(options), watch);
            connection->connect();
            return std::string("connected");
        })) {
        // Runs only on an open connection. Its result needs no test, since finish() knows about
        // the failure.
        report.step("queue", queue, [&] {
            subscribe_and_leave(*connection, *watch, queue);
            return std::string("subscribed, then disconnected");
        });
    }
    return report.finish();
}

}  // namespace lumora::run_agent
