#pragma once
#include <stop_token>
#include <string>

#include "platform/msgpack/value.hpp"

namespace lumora::run_agent::commands {

// Where procedures queue their replies: the broker channel implements it. Both calls only queue the
// reply, waiting while the channel's reply queue is full (a procedure cannot outrun the link), and may be
// made from any thread (the request thread, procedure workers, progress reporters).
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;

    // A RESULT reply for the request `request_id`: an intermediate one when `progress` is set, else the
    // final one. `details` is empty or holds one `output` text.
    virtual void send_result(const std::string& destination, const platform::msgpack::Value& request_id,
                             const std::string& correlation_id, platform::msgpack::Map details,
                             bool progress = false) = 0;

    // An ERROR reply built from the request record `msg` with the failure text `error`.
    virtual void send_error(const platform::msgpack::Value& msg, const std::string& destination,
                            const std::string& correlation_id, const std::string& error) = 0;

    // Requested when the channel stops: a procedure then ends its children and transfers at once, so that
    // the agent stops within its time and no procedure outlives it.
    virtual std::stop_token stop_token() const = 0;
};

}  // namespace lumora::run_agent::commands
