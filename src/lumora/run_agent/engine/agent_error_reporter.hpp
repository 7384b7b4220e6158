#pragma once
#include <string>

#include "platform/event_loop/awaitable.hpp"

namespace lumora::run_agent {

// What the engine runner needs of the server endpoint: the REST report of a fatal engine exit, awaited
// on the agent's event loop. Every failure of the report reaches the caller.
class AgentErrorReporter {
public:
    virtual ~AgentErrorReporter() = default;
    virtual boost::asio::awaitable<void> update_agent_error(std::string agent_id, std::string error_msg) const = 0;
};

}  // namespace lumora::run_agent
