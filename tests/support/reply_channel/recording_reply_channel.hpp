#pragma once
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "lumora/run_agent/commands/reply_channel.hpp"

namespace test_support {

// One reply as a procedure queued it.
struct RecordedReply {
    bool is_error = false;
    std::string destination;
    std::string correlation_id;
    platform::msgpack::Value request_id;  // RESULT
    platform::msgpack::Map details;       // RESULT
    bool progress = false;                // RESULT
    platform::msgpack::Value msg;         // ERROR: the request record
    std::string error;                    // ERROR: the failure text

    // "progress", "progress: <output>", "result", "result: <output>" or "error: <text>".
    std::string summary() const;
};

// Stands in for the broker channel: keeps every reply in the order it was queued. Thread-safe.
class RecordingReplyChannel : public lumora::run_agent::commands::ReplyChannel {
public:
    void send_result(const std::string& destination, const platform::msgpack::Value& request_id,
                     const std::string& correlation_id, platform::msgpack::Map details, bool progress) override;
    void send_error(const platform::msgpack::Value& msg, const std::string& destination,
                    const std::string& correlation_id, const std::string& error) override;
    std::stop_token stop_token() const override { return stop_.get_token(); }

    // What the channel's stop does to the procedures using it.
    void request_stop() { stop_.request_stop(); }

    std::vector<RecordedReply> replies() const;
    std::vector<std::string> summaries() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedReply> replies_;
    std::stop_source stop_;
};

}  // namespace test_support
