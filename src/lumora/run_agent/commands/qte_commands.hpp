#pragma once
#include "lumora/run_agent/commands/command.hpp"

namespace lumora::run_agent {
class VarekEngineRunner;
}

namespace lumora::run_agent::commands {

// "start_qte": hands the engine's supervision to the event loop and answers at once, before the engine runs.
class StartQTE : public Command {
public:
    StartQTE(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
             std::string correlation_id, VarekEngineRunner& runner);
    void execute() override;

    VarekEngineRunner& runner;
};

// "stop_qte": ends the engine with every process it started, and answers once they have ended.
class StopQTE : public Command {
public:
    StopQTE(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
            std::string correlation_id, VarekEngineRunner& runner);
    void execute() override;

    VarekEngineRunner& runner;
};

}  // namespace lumora::run_agent::commands
