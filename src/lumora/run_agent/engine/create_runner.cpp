/*
 * Checks the resolved settings and assembles the engine runner from them. The port, then the
 * engine file, then the required map entries are examined, so the first bad one in that order is
 * what the user sees. The runner is only constructed here; its start() launches the engine.
 */
#include "lumora/run_agent/engine/create_runner.hpp"

#include <charconv>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/engine/fatal_exit_codes.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

int find_free_port() {
    boost::asio::io_context context;
    // Binding to port 0 makes the system pick a port, which is read back from the socket. The
    // acceptor closes on return and so releases the port for the engine to bind.
    boost::asio::ip::tcp::acceptor acceptor(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

namespace {

int parse_port(const std::string& text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end test refuses trailing text such as "80x", and the error test refuses an empty text
    // or a number too large for int. "0" and "65536" parse but fail the range.
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        throw UsageError(fmt::format("Invalid drive port: {}", text));
    }
    return port;
}

}  // namespace

std::unique_ptr<VarekEngineRunner> create_runner(GuiOptions gui, const std::optional<std::string>& drive_port,
                                                 const std::string& qte, const std::string& suite_root,
                                                 LogLevelOptions log_level, const fs::path& ini_file_abspath,
                                                 std::vector<std::string> extra_qte_args, const SettingsMap& config,
                                                 boost::asio::io_context& event_loop,
                                                 std::shared_ptr<const AgentErrorReporter> client) {
    const int port = drive_port ? parse_port(*drive_port) : find_free_port();
    using platform::system::path_from_utf8;
    using platform::system::path_to_utf8;
    const fs::path exe = path_from_utf8(qte);
    std::error_code error;
    // With the error_code overload a path that cannot be examined gives the same usage error as a
    // missing file, not a filesystem exception.
    if (!fs::is_regular_file(exe, error)) throw UsageError(fmt::format("File '{}' does not exist", qte));
    const std::string& env_name = config.at("env_name");
    // A suite root "/suites" and an environment "QA" give "/suites/QA".
    const std::string suite_folder = path_to_utf8(path_from_utf8(suite_root) / path_from_utf8(env_name));
    // The runner spawns its work on the caller's event loop, which must therefore outlive it.
    return std::make_unique<VarekEngineRunner>(
        exe, port, config.at("host_url"), env_name, suite_folder, path_to_utf8(ini_file_abspath), config.at("env_id"),
        gui == GuiOptions::true_, std::string(to_text(log_level)), std::move(extra_qte_args), FATAL_QTE_EXIT_CODES,
        event_loop, std::move(client));
}

}  // namespace lumora::run_agent
