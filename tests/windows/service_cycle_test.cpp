// The agent's service options end to end through the service control manager (wine's under CI): install
// with a settings file, start, a running service connected to its server, stop and remove.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_zat_server.hpp"
#include "platform/process/line_reader.hpp"
#include "platform/process/process.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/system/windows/text.hpp"
#include "test_files.hpp"

namespace {
namespace fs = std::filesystem;
namespace proc = platform::process;
using namespace std::chrono_literals;

std::string utf8(const fs::path& path) { return platform::system::path_to_utf8(path); }

constexpr const char* DISPLAY_NAME = "ZAT Wine Test";
// DISPLAY_NAME with its spaces taken out: the agent is given "ZAT Wine Test" and the service is
// opened here as "ZATWineTest", so the two constants must change together.
constexpr const wchar_t* KEY_NAME = L"ZATWineTest";

fs::path binary_dir() {
    const char* dir = std::getenv("ZAT_BINARY_DIR");
    if (!dir) throw std::runtime_error("ZAT_BINARY_DIR is not set");
    return dir;
}

struct Outcome {
    proc::ExitStatus status;
    std::string output;
};

// Runs the agent with its path put in front of the arguments, and collects its output before
// asking for the exit status. Reading first matters, since a child that fills an undrained pipe
// would block and never exit. The 120 s limit applies to each line, not to the whole run, and any
// read that yields no line ends the loop.
Outcome run_agent(std::vector<std::string> args) {
    args.insert(args.begin(), (binary_dir() / "run_agent.exe").string());
    auto process = proc::Process::spawn({args});
    proc::LineReader reader(process.take_output());
    std::string output;
    for (auto read = reader.read_line(120000ms); read.status == proc::ReadResult::Status::line;
         read = reader.read_line(120000ms))
        output += read.text;
    return {process.wait(), output};
}

// Owns one service manager or service handle. Both open calls give null on failure, so null is
// accepted and not closed. The deleted copy constructor also rules out moves; manager() can still
// return one by value because C++17 builds the result in place.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_) CloseServiceHandle(handle_);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

ServiceHandle manager() { return ServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); }

// Gives the current state, or 0 when the service cannot be opened or queried. Windows numbers its
// states from SERVICE_STOPPED, which is 1, so 0 cannot be mistaken for a real state and serves as
// "not registered" in the test.
DWORD service_state() {
    ServiceHandle scm = manager();
    ServiceHandle service(OpenServiceW(scm.get(), KEY_NAME, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (!service.get() || !QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

// Removes the test's service if a failed test left it behind.
struct ServiceCleanup {
    ~ServiceCleanup() {
        ServiceHandle scm = manager();
        ServiceHandle service(OpenServiceW(scm.get(), KEY_NAME, SERVICE_STOP | DELETE));
        if (!service.get()) return;
        SERVICE_STATUS status{};
        // The result is ignored because the call fails for a service that is not running, and the
        // deletion must still be tried. A running service is only marked by DeleteService and
        // disappears once it has stopped and its handles are closed.
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        DeleteService(service.get());
    }
};

TEST(ServiceCycle, InstallStartStopRemoveThroughTheServiceControlManager) {
    windows_tests::FakeZatServer server;
    // A folder name outside every ANSI code page: the settings file, suites and logs are found by the
    // installing command and by the service only when their paths reach the agent whole.
    windows_tests::TempFolder folder("zat-s\xC3\xABrvice-\xE6\x9D\xB1\xE4\xBA\xAC");
    // Declared after the server and the folder, so it is destroyed first: the service is told to
    // stop before its server and files go away.
    ServiceCleanup cleanup;
    const std::string host = "http://127.0.0.1:" + std::to_string(server.port());
    const fs::path ini = folder / "agent.ini";
    // The unnamed stream closes at the end of the statement, so the settings are on disk before
    // the agent is started.
    std::ofstream(ini) << "[" << host << "^7]\nhost_url = " << host << "\ntoken_url = " << host
                       << "/realms/zat/protocol/openid-connect/token\nenv_id = 7\nenv_name = WineService\n"
                          "qte_client_id = agent\nqte_client_secret = s3cret\nverify_ssl = 0\n";
    const fs::path engine = folder / "qterun.exe";
    std::ofstream(engine) << "not run: the engine starts only on request";
    fs::create_directories(folder / "suites");
    fs::create_directories(folder / "logs");

    // An install naming a missing engine must fail with status 2 and leave nothing registered,
    // which the zero state below confirms.
    const Outcome no_engine = run_agent({"--win-service", "INSTALL", "--ini-file", utf8(ini), "--qte",
                                         utf8(folder / "missing.exe"), "--service-name", DISPLAY_NAME});
    EXPECT_EQ(no_engine.status, 2);
    EXPECT_NE(no_engine.output.find("File '" + utf8(folder / "missing.exe") + "' does not exist"), std::string::npos)
        << no_engine.output;
    EXPECT_EQ(service_state(), 0u) << "a service was registered for an engine that does not exist";

    const Outcome installed =
        run_agent({"--win-service", "INSTALL", "--ini-file", utf8(ini), "--qte", utf8(engine), "--suite-root",
                   utf8(folder / "suites"), "--log-folder", utf8(folder / "logs"), "--log-level", "DEBUG",
                   "--service-name", DISPLAY_NAME, "--service-desc", "Wine test agent"});
    ASSERT_EQ(installed.status, 0) << installed.output;
    EXPECT_NE(installed.output.find("Installing service 'ZAT Wine Test'"), std::string::npos) << installed.output;

    {
        // The block closes both handles at its end; one left open would keep the service
        // registered after its removal.
        ServiceHandle scm = manager();
        ServiceHandle service(OpenServiceW(scm.get(), KEY_NAME, SERVICE_QUERY_CONFIG));
        ASSERT_TRUE(service.get()) << "no service registered without the spaces of its display name";
        // The query writes the structure and the strings it points to into this one buffer, so the
        // config pointers hold only while the buffer lives.
        std::vector<char> buffer(8192);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed));
        EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
        EXPECT_EQ(std::wstring(config->lpDisplayName), L"ZAT Wine Test");
        const std::wstring command(config->lpBinaryPathName);
        EXPECT_NE(command.find(L"--run-as-service --ini-file"), std::wstring::npos);
        EXPECT_NE(command.find(L"--log-level DEBUG"), std::wstring::npos);
        EXPECT_EQ(command.find(L"--gui"), std::wstring::npos);
        EXPECT_EQ(command.find(L"--drive-port"), std::wstring::npos);
        std::vector<char> described(8192);
        ASSERT_TRUE(QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION,
                                         reinterpret_cast<BYTE*>(described.data()),
                                         static_cast<DWORD>(described.size()), &needed));
        const std::wstring description(reinterpret_cast<SERVICE_DESCRIPTIONW*>(described.data())->lpDescription);
        // The description is the --service-desc text followed by the settings path and by env_name
        // and host_url from the settings file.
        EXPECT_EQ(description,
                  platform::system::windows::widen("Wine test agent. ini-file: " + utf8(fs::absolute(ini)) +
                                                   ". env-name: WineService. host-url: " + host + "."));
    }

    const Outcome started = run_agent({"--win-service", "START", "--service-name", DISPLAY_NAME});
    ASSERT_EQ(started.status, 0) << started.output << windows_tests::read_text(folder / "logs" / "WineService.txt");
    // A running state alone would not show that the agent reached its server, so the subscription
    // is awaited first, for up to 60 s.
    EXPECT_TRUE(server.wait_for_subscription(60s)) << windows_tests::read_text(folder / "logs" / "WineService.txt");
    EXPECT_EQ(service_state(), static_cast<DWORD>(SERVICE_RUNNING));

    const Outcome stopped = run_agent({"--win-service", "STOP", "--service-name", DISPLAY_NAME});
    ASSERT_EQ(stopped.status, 0) << stopped.output;
    // The state is read once without polling, so the STOP command has to return only after the
    // service has fully stopped.
    EXPECT_EQ(service_state(), static_cast<DWORD>(SERVICE_STOPPED));
    // Read after the stop so that the closing lines are included. The file takes its name from
    // env_name, and even at DEBUG level it must not hold the client secret.
    const std::string log = windows_tests::read_text(folder / "logs" / "WineService.txt");
    EXPECT_NE(log.find("init "), std::string::npos) << log;
    EXPECT_NE(log.find("Starting event loop"), std::string::npos) << log;
    EXPECT_NE(log.find("INFO Exiting"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;

    // An option meant for INSTALL is refused with status 2 when combined with STOP.
    const Outcome refused = run_agent({"--win-service", "STOP", "--log-level", "DEBUG"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.output.find("Run Agent arguments ['log-level'] should be defined with --win-service INSTALL"),
              std::string::npos)
        << refused.output;

    const Outcome removed = run_agent({"--win-service", "REMOVE", "--service-name", DISPLAY_NAME});
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(service_state(), 0u);
}

}  // namespace
