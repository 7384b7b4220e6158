#include "lumora/run_agent/run_modes/foreground.hpp"

#include <charconv>
#include <csignal>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/client/asset_manager_config.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/run_agent/channel/channel_shutdown.hpp"
#include "lumora/run_agent/channel/vedrive_client.hpp"
#include "lumora/run_agent/commands/command_factory.hpp"
#include "lumora/run_agent/commands/git_programs.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/common/options.hpp"
#include "lumora/run_agent/endpoint/client.hpp"
#include "lumora/run_agent/endpoint/server_settings.hpp"
#include "lumora/run_agent/engine/create_runner.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "lumora/run_agent/service/run_agent_service.hpp"
#include "lumora/run_agent/service/win_service.hpp"
#include "lumora/run_agent/startup/logging_setup.hpp"
#include "lumora/run_agent/startup/settings_resolution.hpp"
#include "lumora/run_agent/status/agent_metrics.hpp"
#include "lumora/run_agent/status/status_endpoint.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/tls/client_context.hpp"
#include "platform/windows/service_manager.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;

namespace {

// The long-lived objects of one run, in the order they are built.
struct Agent {
    std::shared_ptr<iam::TokenManager> token_manager;
    std::shared_ptr<Client> client;
    boost::asio::io_context event_loop;
    std::unique_ptr<VarekEngineRunner> runner;
    std::shared_ptr<commands::CommandFactory> command_factory;
    std::unique_ptr<VEDriveClient> vedrive_client;
};

// Every object built at start-up lives until the process ends: a procedure still running on a channel
// thread when the agent stops must not find them gone, so they are never destroyed.
Agent* running_agent = nullptr;

// The largest request the channel takes, in bytes: ZAT_MAX_MESSAGE_SIZE, else the channel's default.
ChannelSettings channel_settings() {
    ChannelSettings settings;
    const auto text = get_arg_value(std::monostate(), "--max-message-size", "ZAT_MAX_MESSAGE_SIZE", std::nullopt);
    if (!text) return settings;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value == 0) {
        throw UsageError("ZAT_MAX_MESSAGE_SIZE must be a positive whole number of bytes, not '" + *text + "'");
    }
    settings.max_message_size = value;
    return settings;
}

std::shared_ptr<asset_manager::AssetManager> create_asset_manager(const Client& client, bool verify,
                                                                  const std::optional<std::string>& certificate) {
    asset_manager::AssetManagerConfig config(fmt::format("{}:{}", client.host(), client.port()),
                                             client.is_ssl() ? "https" : "http");
    config.verify_ssl_cert = verify;
    config.ssl_certificate = certificate;
    config.token_manager = client.token_manager();
    config.on_bytes_downloaded = [](std::size_t bytes) { status::agent_metrics().asset_downloaded_bytes.add(bytes); };
    config.on_bytes_uploaded = [](std::size_t bytes) { status::agent_metrics().asset_uploaded_bytes.add(bytes); };
    return std::make_shared<asset_manager::AssetManager>(std::move(config));
}

constexpr std::chrono::milliseconds TOKEN_REQUEST_SILENCE{10000};

// The status endpoint while the agent runs, when the settings ask for one.
std::unique_ptr<status::StatusEndpoint> serve_status(const ResolvedSettings& settings) {
    if (!settings.status_address) return nullptr;
    return std::make_unique<status::StatusEndpoint>(*settings.status_address, "--status-address (ZAT_STATUS_ADDRESS)");
}

Agent& build_agent(const ResolvedSettings& settings, const fs::path& ini_file_abspath, const SettingsMap& config) {
    const auto [verify, certificate] = tls_settings(config);
    const auto tls_context = platform::tls::create_ssl_context(verify, certificate);

    running_agent = new Agent();
    Agent& agent = *running_agent;
    iam::NoAuthClientOptions token_requests;
    // The identity library logs to no console: an identity server out of reach must show in the agent's log.
    token_requests.on_connect_retry = [](const std::exception& failure, int retry, int retries,
                                         platform::http::Seconds wait) {
        platform::log::get_logger(AGENT_LOGGER)
            ->warn("Identity server out of reach, attempt {} of {} failed: {}; retrying in {:g} s", retry, retries + 1,
                   failure.what(), wait.count());
    };
    // An identity server that takes the connection but never answers (one down behind its proxy) would
    // hold the agent without a word: a token request that hears nothing for this long is tried again.
    token_requests.timeout = platform::http::Timeout{TOKEN_REQUEST_SILENCE, TOKEN_REQUEST_SILENCE, std::nullopt};
    token_requests.retry_unanswered = true;
    agent.token_manager = create_token_manager(config, tls_context, std::move(token_requests));
    agent.client = std::make_shared<Client>(config.at("host_url"), agent.token_manager, verify, certificate);
    agent.runner = create_runner(settings.gui, settings.drive_port, settings.qte, settings.suite_root,
                                 settings.log_level, ini_file_abspath, settings.extra_qte_args, config,
                                 agent.event_loop, agent.client);
    agent.command_factory = std::make_shared<commands::CommandFactory>(
        path_from_utf8(settings.suite_root) / path_from_utf8(config.at("env_name")),
        create_asset_manager(*agent.client, verify, certificate), settings.git, get_password_provider_path(),
        *agent.runner);
    agent.vedrive_client = std::make_unique<VEDriveClient>(agent.client, agent.command_factory, agent.event_loop,
                                                           config.at("env_id"), std::nullopt, channel_settings());
    return agent;
}

// Starts the channel and runs the event loop on this thread until the channel stops it or a SIGINT or
// SIGTERM arrives. The first connection is made on a helper thread while the loop already runs, so that
// an interrupt also ends a start-up that is still waiting for the broker.
void run_in_foreground(Agent& agent) {
    boost::asio::signal_set signals(agent.event_loop, SIGINT, SIGTERM);
    bool interrupted = false;
    signals.async_wait([&](const boost::system::error_code& error, int /*signal*/) {
        if (error) return;
        interrupted = true;
        platform::log::get_logger(AGENT_LOGGER)->info("Stopping");
        agent.vedrive_client->stop();
        agent.event_loop.stop();
    });

    std::exception_ptr start_failure;
    std::thread starter([&] {
        try {
            agent.vedrive_client->start();
        } catch (...) {
            start_failure = std::current_exception();
            boost::asio::post(agent.event_loop, [&] { agent.event_loop.stop(); });
        }
    });
    agent.event_loop.run();
    starter.join();
    signals.cancel();

    if (start_failure && !interrupted) {
        agent.runner->stop();
        std::rethrow_exception(start_failure);
    }
    agent.vedrive_client->stop();
    // The engine runs in a session of its own: it would outlive the agent.
    agent.runner->stop();
    // The agent's objects are never destroyed; the channel's threads must still end before the process does.
    finish_channel(*agent.vedrive_client);
}

}  // namespace

int run_agent(const ResolvedSettings& settings) {
    if (is_service_control_action(settings.win_service)) {
        execute_win_service(*platform::windows::system_service_manager(), *settings.win_service, settings.service_name);
        return static_cast<int>(ExitCode::SUCCESS);
    }
    const fs::path ini_file_abspath = fs::absolute(path_from_utf8(settings.ini_file));
    const SettingsMap config = parse_ini_file(ini_file_abspath, settings.host_url, settings.env_id);
    Agent& agent = build_agent(settings, ini_file_abspath, config);
    if (settings.win_service == ServiceOptions::install) {
        const auto manager = platform::windows::system_service_manager();
        admin_rights_check(*manager);
        install_service(*manager, service_installation(settings, path_to_utf8(ini_file_abspath), config));
        return static_cast<int>(ExitCode::SUCCESS);
    }
    setup_file_logging(settings.log_level,
                       path_from_utf8(settings.log_folder) / path_from_utf8(config.at("env_name") + ".txt"));
    warn_about_insecure_settings(config);
    const auto status_endpoint = serve_status(settings);
    if (settings.run_as_service) {
        run_service(agent.client, *agent.vedrive_client, *agent.runner, agent.event_loop);
        return static_cast<int>(ExitCode::SUCCESS);
    }
    run_in_foreground(agent);
    return static_cast<int>(ExitCode::SUCCESS);
}

}  // namespace lumora::run_agent
