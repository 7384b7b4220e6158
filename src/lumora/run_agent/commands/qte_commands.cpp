/*
 * Starts and stops the engine through a runner held by reference, which must outlive both
 * commands. Each command calls the runner first and sends its result only once that call has
 * returned, so an exception from the runner leaves execute() before this reply is sent.
 */
#include "lumora/run_agent/commands/qte_commands.hpp"

#include "lumora/run_agent/engine/varek_engine_runner.hpp"

namespace lumora::run_agent::commands {

StartQTE::StartQTE(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
                   std::string correlation_id, VarekEngineRunner& runner)
    : Command(vedrive_client, std::move(msg), std::move(reply_to), std::move(correlation_id)), runner(runner) {}

void StartQTE::execute() {
    runner.start();
    send_result();
}

StopQTE::StopQTE(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
                 std::string correlation_id, VarekEngineRunner& runner)
    : Command(vedrive_client, std::move(msg), std::move(reply_to), std::move(correlation_id)), runner(runner) {}

void StopQTE::execute() {
    runner.stop();
    send_result();
}

}  // namespace lumora::run_agent::commands
