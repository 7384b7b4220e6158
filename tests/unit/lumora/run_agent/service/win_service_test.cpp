#include <gtest/gtest.h>

#include <map>

#include "lumora/run_agent/commands/git_programs.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/run_modes/agent_main.hpp"
#include "lumora/run_agent/service/win_service.hpp"
#include "lumora/run_agent/startup/default_folders.hpp"
#include "lumora/run_agent/startup/resolved_settings.hpp"
#include "platform/process/windows/command_line.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/scoped_env.hpp"
#include "support/common/temp_dir.hpp"

namespace {
using namespace lumora::run_agent;
using Args = std::vector<std::string>;

// What a usage error says, or "" when the check passes.
template <typename Check>
std::string refusal(Check check) {
    try {
        check();
        return "";
    } catch (const UsageError& e) {
        return e.what();
    }
}

CommandLineOptions with_service(std::optional<ServiceOptions> action) {
    CommandLineOptions o;
    o.win_service = action;
    return o;
}

TEST(WinServiceOsCheck, RefusesEveryServiceOptionOutsideWindows) {
    EXPECT_EQ(refusal([] { win_service_os_check("linux"); }), "Windows Service options are only available in Windows");
    EXPECT_EQ(refusal([] { win_service_os_check("darwin"); }), "Windows Service options are only available in Windows");
    EXPECT_EQ(refusal([] { win_service_os_check("win32"); }), "");

    CommandLineOptions name_only;
    name_only.service_name = "X";
    CommandLineOptions desc_only;
    desc_only.service_desc = "X";
    CommandLineOptions hosted;
    hosted.run_as_service = true;
    for (const auto& o : {with_service(ServiceOptions::stop), name_only, desc_only, hosted})
        EXPECT_EQ(refusal([&] { check_win_service_options(o, {}); }),
                  "Windows Service options are only available in Windows");
    EXPECT_EQ(refusal([] { check_win_service_options(CommandLineOptions{}, {"-x"}); }), "");
}

TEST(WinServiceOsCheck, RefusesBeforeAnySettingsFileIsRead) {
    test_support::TempDir dir;
    test_support::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    test_support::ScopedEnv ini("ZAT_AGENT_INI_FILE", (dir / "missing.ini").string());
    testing::internal::CaptureStderr();
    const int status = run_command_line({"run_agent", "--win-service", "STOP"});
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    EXPECT_NE(error.find("Error: Windows Service options are only available in Windows"), std::string::npos) << error;
    EXPECT_EQ(error.find("missing.ini"), std::string::npos) << error;
}

// Builds the argument map from (key, value) pairs; every other key is absent.
ServiceOptionArgs args_with(const std::map<std::string, std::string>& given) {
    ServiceOptionArgs args = service_option_args(CommandLineOptions{});
    for (auto& [key, value] : args)
        if (const auto found = given.find(key); found != given.end()) value = found->second;
    return args;
}

TEST(VerifyWinServiceParameters, AppliesTheRulesInOrderToCommandLineValuesOnly) {
    struct Case {
        std::map<std::string, std::string> given;
        Args extra;
        std::string message;
    };
    const Case cases[] = {
        {{{"service-name", "A"}}, {}, "--service-name must be used together with --win-service."},
        {{{"service-name", "A"}, {"service-desc", "D"}},
         {},
         "--service-name must be used together with --win-service."},
        {{{"service-desc", "D"}}, {}, "--service-desc can only be defined with --win-service INSTALL."},
        {{{"win-service", "START"}, {"service-desc", "D"}},
         {},
         "--service-desc can only be defined with --win-service INSTALL."},
        {{{"win-service", "INSTALL"}, {"gui", "True"}}, {}, "--gui is disabled(i.e. False) in Windows Service mode."},
        {{{"win-service", "STOP"}, {"gui", "True"}}, {"-x"}, "--gui is disabled(i.e. False) in Windows Service mode."},
        {{{"win-service", "RESTART"}}, {"-x"}, "Additonal QTE args (-x) cannot be specified when running a service"},
        {{{"win-service", "START"}, {"log-level", "DEBUG"}},
         {"-x", "y z"},
         "Additonal QTE args (-x y z) cannot be specified when running a service"},
        {{{"win-service", "STOP"}, {"log-level", "DEBUG"}},
         {},
         "Run Agent arguments ['log-level'] should be defined with --win-service INSTALL and not with "
         "START/STOP/REMOVE/RESTART."},
        {{{"win-service", "REMOVE"}, {"log-folder", "l"}, {"ini-file", "i"}, {"gui", "False"}},
         {},
         "Run Agent arguments ['ini-file', 'gui', 'log-folder'] should be defined with --win-service INSTALL and "
         "not with START/STOP/REMOVE/RESTART."},
        // Accepted.
        {{{"win-service", "STOP"}, {"service-name", "My Agent"}}, {}, ""},
        {{{"win-service", "INSTALL"}, {"gui", "False"}, {"service-desc", "D"}, {"log-level", "DEBUG"}}, {"-x"}, ""},
        {{}, {"-x"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { verify_win_service_parameters(args_with(c.given), c.extra); }), c.message)
            << testing::PrintToString(c.given);
}

TEST(VerifyWinServiceParameters, IgnoresSettingsFromTheEnvironment) {
    test_support::ScopedEnv port("TANDRO_PORT", "4444");
    test_support::ScopedEnv ini("ZAT_AGENT_INI_FILE", "/nowhere.ini");
    CommandLineOptions o = with_service(ServiceOptions::stop);
    o.git = "/usr/bin/git";  // --git is not one of the checked options
    EXPECT_EQ(refusal([&] { verify_win_service_parameters(service_option_args(o), {}); }), "");
    o.drive_port = 4444;
    EXPECT_NE(refusal([&] { verify_win_service_parameters(service_option_args(o), {}); }).find("['drive-port']"),
              std::string::npos);
}

ServiceInstallation installation() {
    ServiceInstallation s;
    s.ini_file = "/etc/zat/agent.ini";
    s.suite_root = "/srv/suites";
    s.log_folder = "/var/log/zat";
    s.qte = default_qte_path().string();
    s.git = get_default_git_path();
    return s;
}

TEST(ServiceCommandLine, RegistersOnlyWhatDiffersFromTheDefaults) {
    EXPECT_EQ(service_command_line(installation()),
              (Args{"--run-as-service", "--ini-file", "/etc/zat/agent.ini", "--suite-root", "/srv/suites",
                    "--log-folder", "/var/log/zat"}));

    ServiceInstallation s = installation();
    s.host_url = "https://zat.example:8443";
    s.env_id = "17";
    s.drive_port = "4444";
    s.qte = "/opt/qte/qterun";
    s.git = "/opt/git/bin/git";
    s.log_level = LogLevelOptions::debug;
    s.status_address = "127.0.0.1:9464";
    s.extra_qte_args = {"-x", "two words"};
    EXPECT_EQ(service_command_line(s), (Args{"--run-as-service",
                                             "--ini-file",
                                             "/etc/zat/agent.ini",
                                             "--suite-root",
                                             "/srv/suites",
                                             "--log-folder",
                                             "/var/log/zat",
                                             "--host-url",
                                             "https://zat.example:8443",
                                             "--env-id",
                                             "17",
                                             "--drive-port",
                                             "4444",
                                             "--qte",
                                             "/opt/qte/qterun",
                                             "--git",
                                             "/opt/git/bin/git",
                                             "--log-level",
                                             "DEBUG",
                                             "--status-address",
                                             "127.0.0.1:9464",
                                             "--",
                                             "-x",
                                             "two words"}));
}

TEST(ServiceCommandLine, RelativePathsAreRegisteredAbsolute) {
    ServiceInstallation s = installation();
    s.suite_root = "suites";
    s.qte = "bin/qterun";
    const Args args = service_command_line(s);
    EXPECT_EQ(args[4], std::filesystem::absolute("suites").string());
    EXPECT_EQ(args[7], "--qte");
    EXPECT_EQ(args[8], std::filesystem::absolute("bin/qterun").string());
}

TEST(ServiceInstallationFromSettings, NamesWithoutSpacesAndDescribesTheEnvironment) {
    ResolvedSettings settings;
    settings.service_name = "ZAT Run Agent Two";
    settings.service_desc = "Nightly agent";
    settings.ini_file = "agent.ini";
    settings.suite_root = "/srv/suites";
    settings.log_folder = "/var/log/zat";
    settings.qte = "/opt/qte/qterun";
    settings.git = get_default_git_path();
    settings.gui = GuiOptions::false_;
    const SettingsMap config{{"env_name", "Nightly"}, {"host_url", "https://zat.example"}};
    const ServiceInstallation s = service_installation(settings, "/etc/zat/agent.ini", config);
    EXPECT_EQ(s.service_name, "ZATRunAgentTwo");
    EXPECT_EQ(s.service_display_name, "ZAT Run Agent Two");
    EXPECT_EQ(s.service_description,
              "Nightly agent. ini-file: /etc/zat/agent.ini. env-name: Nightly. host-url: https://zat.example.");
    EXPECT_FALSE(s.host_url);
    EXPECT_FALSE(s.drive_port);
    const Args args = service_command_line(s);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--gui"), args.end());
    EXPECT_EQ(std::find(args.begin(), args.end(), "--drive-port"), args.end());
}

// The Microsoft C runtime's splitting of a command line (the rules CommandLineToArgvW also follows): the
// program name ends at the first blank or closing quote; in arguments, 2n backslashes before a quote give
// n and a delimiting quote, 2n+1 give n and a literal quote, and other backslashes are literal.
Args split_like_the_c_runtime(const std::string& line) {
    Args args;
    std::size_t i = 0;
    std::string program;
    if (!line.empty() && line[0] == '"') {
        const auto close = line.find('"', 1);
        program = line.substr(1, close - 1);
        i = close == std::string::npos ? line.size() : close + 1;
    } else {
        const auto blank = line.find_first_of(" \t");
        program = line.substr(0, blank);
        i = blank == std::string::npos ? line.size() : blank;
    }
    args.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == '\\') ++count, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2) arg += '"', ++i;
                } else {
                    arg.append(count, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += line[i++];
            }
        }
        args.push_back(arg);
    }
    return args;
}

TEST(ServiceCommandLine, QuotingIsSplitBackIntoTheSameList) {
    ServiceInstallation s = installation();
    s.ini_file = "C:\\Program Files\\ZAT\\agent.ini";
    s.host_url = "https://zat.example/a b";
    s.extra_qte_args = {"",         "say \"hi\"", "C:\\dir with space\\",
                        "a\\\\\"b", "tab\there",  "\\\\server\\share",
                        "end\\",    "\"",         "ünï cödé"};
    Args command = service_command_line(s);
    command.insert(command.begin(), "C:\\Program Files\\ZAT\\run_agent.exe");
    const std::string line = platform::process::windows::build_command_line(command);
    EXPECT_EQ(split_like_the_c_runtime(line), command) << line;
}

// The service manager as far as the control actions can see it.
class RecordingServiceManager final : public platform::windows::ServiceManager {
public:
    bool admin = true;
    std::vector<std::string> calls;
    std::optional<platform::windows::ServiceDefinition> installed;

    bool user_is_admin() override { return admin; }
    void install(const platform::windows::ServiceDefinition& definition) override {
        installed = definition;
        calls.push_back("install " + definition.name);
    }
    void start(const std::string& name) override { calls.push_back("start " + name); }
    void stop(const std::string& name) override { calls.push_back("stop " + name); }
    void remove(const std::string& name) override { calls.push_back("remove " + name); }
    void restart(const std::string& name) override { calls.push_back("restart " + name); }
};

TEST(ExecuteWinService, LogsAndActsOnTheNameWithoutSpaces) {
    const std::pair<ServiceOptions, std::string> actions[] = {
        {ServiceOptions::start, "Starting service 'My Agent'"},
        {ServiceOptions::stop, "Stopping service 'My Agent'"},
        {ServiceOptions::remove, "Removing service 'My Agent'"},
        {ServiceOptions::restart, "Restarting service 'My Agent'"}};
    for (const auto& [action, line] : actions) {
        RecordingServiceManager manager;
        test_support::LogCapture log({"run_agent"});
        execute_win_service(manager, action, "My Agent");
        EXPECT_TRUE(log.contains(line)) << log.text();
        ASSERT_EQ(manager.calls.size(), 1u);
        EXPECT_EQ(manager.calls[0].substr(manager.calls[0].find(' ') + 1), "MyAgent");
    }
}

TEST(ExecuteWinService, OnlyRemovalAsksForAnAdministrator) {
    RecordingServiceManager manager;
    manager.admin = false;
    execute_win_service(manager, ServiceOptions::start, "ZAT Run Agent");
    execute_win_service(manager, ServiceOptions::stop, "ZAT Run Agent");
    EXPECT_EQ(manager.calls, (Args{"start ZATRunAgent", "stop ZATRunAgent"}));
    try {
        execute_win_service(manager, ServiceOptions::remove, "ZAT Run Agent");
        FAIL() << "a non-administrator removed the service";
    } catch (const PermissionError& e) {
        EXPECT_STREQ(e.what(), "Only an Administrator can perform this action");
    }
    EXPECT_THROW(admin_rights_check(manager), PermissionError);
    EXPECT_EQ(manager.calls.size(), 2u);
}

TEST(InstallService, RegistersTheDefinitionUnderItsDisplayNameInTheLog) {
    RecordingServiceManager manager;
    ServiceInstallation s = installation();
    s.service_name = "MyAgent";
    s.service_display_name = "My Agent";
    s.service_description = "D. ini-file: x. env-name: e. host-url: h.";
    test_support::LogCapture log({"run_agent"});
    install_service(manager, s);
    EXPECT_TRUE(log.contains("Installing service 'My Agent'")) << log.text();
    ASSERT_TRUE(manager.installed);
    EXPECT_EQ(manager.installed->name, "MyAgent");
    EXPECT_EQ(manager.installed->display_name, "My Agent");
    EXPECT_EQ(manager.installed->description, s.service_description);
    EXPECT_EQ(manager.installed->arguments, service_command_line(s));
}

}  // namespace
