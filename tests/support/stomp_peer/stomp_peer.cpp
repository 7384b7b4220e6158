/*
 * Drives node helper scripts from C++ tests: commands go out as JSON lines and events come back
 * the same way. NodePeer owns the process and the queue of events that were read but not yet asked
 * for; ServerSide, ScriptedPeer and LinkProxy add the commands of one script each. Their
 * constructors wait for the script's first event, so a constructed peer is connected or listening.
 * Many commands then wait for a confirming event, which keeps the test in step with the script.
 */
#include "support/stomp_peer/stomp_peer.hpp"

#include <stdexcept>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// The server side speaks through the sandbox's broker client, so it needs the sandbox's packages too.
std::filesystem::path peer_dir() {
    const auto dir = source_dir() / "tests/support/stomp_peer";
    // Checked before node is launched, so a missing install is reported by name instead of as a
    // script that dies at start-up.
    for (const auto* packages : {"tests/support/stomp_peer", "sandbox"}) {
        if (!std::filesystem::exists(source_dir() / packages / "node_modules")) {
            throw std::runtime_error(std::string("The node packages of ") + packages +
                                     " are missing: run scripts/install-deps");
        }
    }
    return dir;
}

std::vector<std::string> node_command(const std::string& script, std::vector<std::string> arguments) {
    std::vector<std::string> argv = {"node", (peer_dir() / script).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

}  // namespace

std::string to_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before the table.
    // Byte 0xAF gives "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string from_hex(std::string_view hex) {
    std::string out;
    // Takes whole pairs only: "4a6" gives the single byte 0x4a and the last digit is ignored.
    // Writing i + 1 < size() rather than i < size() - 1 avoids wrapping around on empty input.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

NodePeer::NodePeer(const std::string& script, std::vector<std::string> arguments)
    : process_(node_command(script, std::move(arguments)), {}, log_dir_.path() / "stderr.log") {}

nlohmann::json NodePeer::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                  std::chrono::milliseconds timeout) {
    // Events set aside by earlier calls come first and in order of arrival, so waiting for one
    // event does not lose another that came before it.
    for (auto it = unread_.begin(); it != unread_.end(); ++it) {
        if (match(*it)) {
            nlohmann::json event = std::move(*it);
            unread_.erase(it);
            return event;
        }
    }
    // One deadline covers all the reads: with a timeout of 200 ms, unrelated events that take 150
    // ms leave 50 ms for the match.
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once the deadline has passed the remainder is zero or negative, so the read is given at
        // least 1 ms.
        nlohmann::json event = nlohmann::json::parse(process_.read_line(std::max(left, std::chrono::milliseconds(1))));
        // A script's "error" event ends the wait before `match` is asked, so it cannot be waited
        // for, and unread_ never holds one.
        if (event.value("event", "") == "error") {
            throw std::runtime_error("stomp peer failed: " + event.dump());
        }
        if (match(event)) {
            return event;
        }
        unread_.push_back(std::move(event));
    }
}

nlohmann::json NodePeer::wait_for_event(const std::string& name, std::chrono::milliseconds timeout) {
    return wait_for([&](const nlohmann::json& event) { return event.value("event", "") == name; }, timeout);
}

bool NodePeer::sees(const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout) {
    try {
        // A matching event is taken out of the queue, so a later wait_for() will not find it
        // again. Only the timeout means false; a failure reported by the script still reaches the
        // caller as an exception.
        wait_for(match, timeout);
        return true;
    } catch (const ReadTimeout&) {
        return false;
    }
}

void NodePeer::command(const nlohmann::json& command) { process_.write_line(command.dump()); }

ServerSide::ServerSide(const std::string& url, const std::string& login, const std::string& passcode,
                       const std::vector<std::string>& subscriptions)
    : NodePeer("server_side.js", [&] {
          std::vector<std::string> arguments = {"--url", url, "--login", login, "--passcode", passcode};
          for (const auto& destination : subscriptions) {
              arguments.insert(arguments.end(), {"--subscribe", destination});
          }
          return arguments;
      }()) {
    // Returns only when the script reports its connection, so requests can follow at once.
    wait_for_event("connected");
}

void ServerSide::request(const std::string& queue, const std::string& correlation_id, const nlohmann::json& request,
                         const std::string& reply_to) {
    command({{"cmd", "request"},
             {"queue", queue},
             {"correlation_id", correlation_id},
             {"request", request},
             {"reply_to", reply_to}});
    // Takes out the confirmation of this request, so the next call does not mistake it for its
    // own.
    wait_for_event("published");
}

void ServerSide::publish(const std::string& destination, std::string_view body, const nlohmann::json& headers) {
    // The body travels as hex because JSON strings cannot carry arbitrary bytes.
    command({{"cmd", "publish"}, {"destination", destination}, {"body_hex", to_hex(body)}, {"headers", headers}});
    wait_for_event("published");
}

nlohmann::json ServerSide::next_reply(std::chrono::milliseconds timeout) { return wait_for_event("reply", timeout); }

ScriptedPeer::ScriptedPeer(std::vector<std::string> options) : NodePeer("scripted_peer.js", std::move(options)) {
    // The script reports the port it listens on, and port() has its value from this event.
    port_ = wait_for_event("listening").at("port").get<std::uint16_t>();
}

nlohmann::json ScriptedPeer::next_frame(const std::string& command, std::chrono::milliseconds timeout) {
    return wait_for(
        [&](const nlohmann::json& event) {
            // Both fields have to match, since events other than frames share the same queue;
            // value() gives "" where a field is absent instead of throwing.
            return event.value("event", "") == "frame" && event.value("command", "") == command;
        },
        timeout);
}

void ScriptedPeer::send_frame(const std::string& command, const nlohmann::json& headers, std::string_view body) {
    // The parameter `command` hides the method of that name, hence the qualified call. Nothing
    // confirms this command, so the frame may still be on its way when the call returns.
    NodePeer::command({{"cmd", "frame"}, {"command", command}, {"headers", headers}, {"body_hex", to_hex(body)}});
}

void ScriptedPeer::send_raw(std::string_view bytes, bool as_text) {
    command({{"cmd", "raw"}, {"data_hex", to_hex(bytes)}, {"text", as_text}});
}

void ScriptedPeer::close_clients() { command({{"cmd", "close"}}); }

void ScriptedPeer::stop_reading() {
    command({{"cmd", "stop-reading"}});
    // Waits for the script's word, so that what the test sends next meets a peer that has already
    // stopped reading.
    wait_for_event("stopped-reading");
}

void ScriptedPeer::refuse_subscriptions(const std::string& message) {
    command({{"cmd", "on-subscribe"}, {"message", message}});
}

LinkProxy::LinkProxy(std::uint16_t target_port) : NodePeer("link_proxy.js", {"--target", std::to_string(target_port)}) {
    port_ = wait_for_event("listening").at("port").get<std::uint16_t>();
}

void LinkProxy::set_latency(std::chrono::milliseconds round_trip) {
    run({{"cmd", "latency"}, {"ms", round_trip.count()}});
}

void LinkProxy::cut() { run({{"cmd", "cut"}}); }
void LinkProxy::down() { run({{"cmd", "down"}}); }
void LinkProxy::up() { run({{"cmd", "up"}}); }

void LinkProxy::run(const nlohmann::json& command) {
    // `this->` is needed because the parameter hides the method. Waiting for "done" means a cut or
    // a new latency has been reported by the proxy before the test goes on.
    this->command(command);
    wait_for_event("done");
}

}  // namespace test_support
