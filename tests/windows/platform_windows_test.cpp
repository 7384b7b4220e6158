// The Windows halves against the real system calls (under wine): job objects and the process-tree stop,
// command-line splitting, hidden files and git's ask-pass script.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "log_lines.hpp"
#include "lumora/asset_manager/common/file_writing.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "platform/files/file_replacement.hpp"
#include "platform/files/hidden_files.hpp"
#include "platform/log/loggers.hpp"
#include "platform/process/job_tree_stop.hpp"
#include "platform/process/line_reader.hpp"
#include "platform/process/process.hpp"
#include "platform/process/process_control.hpp"
#include "platform/process/windows/command_line.hpp"
#include "platform/system/environment.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/system/windows/text.hpp"
#include "platform/text/system_encoding.hpp"
#include "test_files.hpp"

namespace {
namespace fs = std::filesystem;
namespace proc = platform::process;
using namespace std::chrono_literals;

// The buffer has room for the longest Windows path; the call returns the length without the
// closing null, and resize cuts the rest away.
fs::path own_folder() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return fs::path(buffer).parent_path();
}

// The engine's and its copy's process IDs, once the stand-in engine has written them.
std::pair<proc::Pid, proc::Pid> wait_for_pids(const fs::path& pid_file) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(pid_file);
        proc::Pid engine = 0;
        proc::Pid copy = 0;
        if (in >> engine >> copy) return {engine, copy};
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("the stand-in engine wrote no process IDs to " + pid_file.string());
}

class NoReports final : public lumora::run_agent::AgentErrorReporter {
public:
    boost::asio::awaitable<void> update_agent_error(std::string, std::string) const override { co_return; }
};

// A runner for the stand-in engine, with its event loop on a thread of its own.
class RunnerFixture : public testing::Test {
protected:
    // The work guard keeps run() from returning while the loop is idle. The members are
    // initialised in the order of their declaration, so the folder and the loop exist before the
    // runner that uses them, and the thread starts after the runner is built.
    RunnerFixture()
        : guard_(boost::asio::make_work_guard(loop_)),
          runner_(own_folder() / FORKING_ENGINE_NAME, 4444, "http://127.0.0.1:1", "Windows", folder_.path().string(),
                  (folder_ / "agent.ini").string(), "1", false, "DEBUG", {"--pid-file", (folder_ / "pids").string()},
                  {}, loop_, std::make_shared<NoReports>()),
          loop_thread_([this] { loop_.run(); }) {}

    ~RunnerFixture() override {
        // The runner is stopped while its loop still runs, and the thread is joined before any
        // member is destroyed. This call also comes after a test that has already stopped the
        // runner, and after one that never started it.
        runner_.stop();
        guard_.reset();
        loop_.stop();
        loop_thread_.join();
    }

    windows_tests::TempFolder folder_{"zat-windows"};
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    lumora::run_agent::VarekEngineRunner runner_;
    std::thread loop_thread_;
    std::shared_ptr<proc::ProcessControl> control_ = proc::system_process_control();
};

TEST_F(RunnerFixture, JobObjectStopEndsTheEngineAndEverythingItStarted) {
    windows_tests::LogLines log;
    runner_.start();
    const auto [engine, copy] = wait_for_pids(folder_ / "pids");
    // Both must be alive first, or their absence after the stop would prove nothing.
    ASSERT_TRUE(control_->exists(engine));
    ASSERT_TRUE(control_->exists(copy));

    runner_.stop();

    // Checked without waiting: stop() may return only once both processes are gone.
    EXPECT_FALSE(control_->exists(engine));
    EXPECT_FALSE(control_->exists(copy));
    // find() gives -1 for a message that was not logged, so "at least 0" means logged and "below
    // 0" means not logged.
    EXPECT_GE(log.find("Assigned QTE (pid " + std::to_string(engine) + ") to job object"), 0);
    EXPECT_GE(log.find("  pid " + std::to_string(copy) + ": " FORKING_ENGINE_NAME), 0);
    EXPECT_GE(log.find("Terminating QTE job object"), 0);
    // Does not match the "Assigned QTE (pid" message, since find() compares only the beginning.
    EXPECT_LT(log.find("QTE (pid"), 0) << "the engine outlived its job";
}

TEST_F(RunnerFixture, ProcessTreeStopEndsTheChildrenFirstAndTheEngineLast) {
    // Started directly and not through the runner, so the engine belongs to no job of the
    // runner's.
    auto engine_process = proc::Process::spawn(
        {{(own_folder() / FORKING_ENGINE_NAME).string(), "--pid-file", (folder_ / "pids").string()}});
    const auto [engine, copy] = wait_for_pids(folder_ / "pids");
    windows_tests::LogLines log;

    // A stop without a job, as when setting one up failed.
    proc::JobTreeStop(platform::log::get_logger("run_agent"), "QTE", control_).stop(engine);

    EXPECT_FALSE(control_->exists(copy));
    EXPECT_FALSE(control_->exists(engine));
    EXPECT_EQ(engine_process.wait_for(5000ms), 1);
    const int child = log.find("Terminating process: " + std::to_string(copy));
    const int between = log.find("QTE child processes terminated. Proceeding to terminate QTE parent process");
    const int parent = log.find("Terminating process: " + std::to_string(engine));
    EXPECT_GE(child, 0);
    // Together with the check above, this chain also proves that the other two messages were
    // logged: a -1 for either would break it.
    EXPECT_LT(child, between);
    EXPECT_LT(between, parent);
}

// scripts/test-windows spells the search path "Path", as Windows does, and ends it with a folder whose
// name is not ASCII.
constexpr const char* NON_ASCII_FOLDER =
    "C:\\Pr\xC3\xBC"
    "fung";

TEST(Environment, NamesIgnoreCaseAndValuesArriveAsUtf8) {
    const platform::system::Environment env = platform::system::current_environment();
    ASSERT_TRUE(env.contains("PATH"));
    // The lookup ignores case, but the key keeps the spelling the system gave it.
    EXPECT_EQ(env.find("PATH")->first, "Path") << "the test set-up did not spell it as Windows does";
    EXPECT_TRUE(env.at("path").ends_with(NON_ASCII_FOLDER)) << env.at("path");
    EXPECT_EQ(platform::system::environment_variable("PATH"), env.at("Path"));

    SetEnvironmentVariableW(L"ZAT_GREETING", L"gr\u00FC\u00DFe \u6771\u4EAC");
    // The literal is split because "e" is a hex digit and would be read as part of the escape
    // \x9F.
    EXPECT_EQ(platform::system::current_environment().at("zat_greeting"),
              "gr\xC3\xBC\xC3\x9F"
              "e \xE6\x9D\xB1\xE4\xBA\xAC");
    EXPECT_EQ(platform::system::environment_variable("Zat_Greeting"),
              "gr\xC3\xBC\xC3\x9F"
              "e \xE6\x9D\xB1\xE4\xBA\xAC");
    // A null value removes the variable, which must then read as absent and not as empty.
    SetEnvironmentVariableW(L"ZAT_GREETING", nullptr);
    EXPECT_EQ(platform::system::environment_variable("ZAT_GREETING"), std::nullopt);
}

TEST(Environment, TheEngineGetsExactlyOneSearchPathWithTheInstallationFirst) {
    platform::system::Environment env = platform::system::current_environment();
    // Kept before the call below changes the map, to check that the agent's own search path
    // survives at the end.
    const std::string agent_path = env.at("PATH");
    lumora::run_agent::apply_windows_engine_environment(env, own_folder() / FORKING_ENGINE_NAME);

    std::vector<std::string> search_paths;
    // Compares the names with Windows' own case-blind comparison and not with the map's lookup, so
    // a second entry spelled differently would be counted.
    for (const auto& [name, value] : env)
        if (CompareStringOrdinal(platform::system::windows::widen(name).c_str(), -1, L"PATH", -1, TRUE) == CSTR_EQUAL)
            search_paths.push_back(value);
    ASSERT_EQ(search_paths.size(), 1u);
    // The engine lies in this program's folder, and the folder above it is expected first:
    // "<parent>;...;<agent's path>".
    EXPECT_TRUE(search_paths.front().starts_with(platform::system::path_to_utf8(own_folder().parent_path()) + ";"));
    EXPECT_TRUE(search_paths.front().ends_with(";" + agent_path));
}

TEST(ExitStatus, CodesFromTheHighHalfStayUnsigned) {
    // As an unsigned 32-bit number, -1073741819 is 4294967296 - 1073741819 = 3221225477, or
    // 0xC0000005. Widening the code with its sign would give the negative number back.
    auto crashed = proc::Process::spawn({{"cmd.exe", "/c", "exit -1073741819"}});  // 0xC0000005, a crash
    EXPECT_EQ(crashed.wait_for(10000ms), 0xC0000005LL);
}

TEST(SystemEncoding, ScriptOutputIsReadInTheAnsiCodePage) {
    if (GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252, this system uses " << GetACP();
    // Byte 0x80 tells code page 1252 from Latin-1: it is the euro sign in the first and a control
    // character in the second.
    EXPECT_EQ(platform::text::decode_system_text("caf\xE9 \x80 5\xB0"), "caf\xC3\xA9 \xE2\x82\xAC 5\xC2\xB0");
}

TEST(CommandLine, CommandLineToArgvWSplitsTheQuotedLineBack) {
    // The hard cases are backslashes before a quote. The one ending "C:\dir with space\" must be
    // doubled, or it would escape the closing quote. In a\\"b the two become four, plus one for
    // the quote itself. Elsewhere, as in \\server\share, they stay as they are. The empty argument
    // needs a pair of quotes, or it would vanish.
    const std::vector<std::string> args{"C:\\Program Files\\ZAT\\run_agent.exe",
                                        "--run-as-service",
                                        "",
                                        "say \"hi\"",
                                        "C:\\dir with space\\",
                                        "a\\\\\"b",
                                        "tab\there",
                                        "\\\\server\\share",
                                        "end\\",
                                        "\"",
                                        "--",
                                        "ünï cödé"};
    const std::wstring line = platform::system::windows::widen(proc::windows::build_command_line(args));
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(platform::system::windows::narrow(split[i]));
    // CommandLineToArgvW returns the array and its strings in one block, which the caller frees
    // with LocalFree.
    LocalFree(split);
    EXPECT_EQ(back, args);
}

TEST(HiddenFiles, AHiddenIgnoreFileIsRewrittenAndStaysHidden) {
    windows_tests::TempFolder folder("zat-windows");
    const fs::path file = folder / ".zevignore";
    { std::ofstream(file) << "old rules that are longer than the new ones\n"; }
    platform::files::hide_file_or_dir(file);
    ASSERT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    {
        // Windows denies access when CREATE_ALWAYS meets a hidden file and the call does not name
        // that attribute, so a plain rewrite can fail here. The old text is longer than the new,
        // so a missing truncation would leave a tail. The block closes the stream before the file
        // is read.
        auto out = lumora::asset_manager::open_file_for_writing(file);
        out << "*.log\n";
    }
    EXPECT_EQ(windows_tests::read_text(file), "*.log\n");
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST(HiddenFiles, AReplacedFileKeepsItsHiddenAndReadOnlyAttributes) {
    windows_tests::TempFolder folder("zat-windows");
    const fs::path target = folder / "run.bat";
    const fs::path fresh = folder / ".zevdl-0123456789abcdef.part";
    { std::ofstream(target) << "old"; }
    { std::ofstream(fresh) << "new"; }
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    ASSERT_TRUE(SetFileAttributesW(target.c_str(), GetFileAttributesW(target.c_str()) | kept));

    // A rename cannot replace a read-only target on Windows, and the fresh file has neither
    // attribute, so both have to be dealt with for this to pass.
    platform::files::replace_file(fresh, target);
    EXPECT_EQ(windows_tests::read_text(target), "new");
    EXPECT_EQ(GetFileAttributesW(target.c_str()) & kept, kept);
    EXPECT_FALSE(fs::exists(fresh));
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);  // so the folder can be removed
}

// Runs the script as git would, with the prompt as its argument and the password in GIT_PASSWORD,
// and returns all it prints, line endings included.
std::string ask_password_provider(const std::string& prompt, const std::string& password) {
    const char* binary_dir = std::getenv("ZAT_BINARY_DIR");
    if (!binary_dir) throw std::runtime_error("ZAT_BINARY_DIR is not set");
    proc::Environment env{
        {"GIT_PASSWORD", password}, {"SystemRoot", std::getenv("SystemRoot")}, {"PATH", std::getenv("PATH")}};
    auto process = proc::Process::spawn(
        {{"cmd.exe", "/c", (fs::path(binary_dir) / "password_provider.bat").string(), prompt}, env});
    proc::LineReader reader(process.take_output());
    std::string output;
    // Each read waits up to ten seconds; the end of the output or a timeout ends the loop.
    for (auto read = reader.read_line(10000ms); read.status == proc::ReadResult::Status::line;
         read = reader.read_line(10000ms))
        output += read.text;
    EXPECT_EQ(process.wait_for(10000ms), 0);
    return output;
}

TEST(PasswordProvider, AnswersThePasswordPromptOnlyAndPrintsThePasswordAsItIs) {
    // Characters that cmd would otherwise parse, a leading "=" and spaces. "!" is left out: wine's cmd
    // drops it from a delayed expansion's value, which Windows' cmd prints as it is.
    const std::string prompt = "Password for 'https://ci@git.example/a&b^c': ";
    // The password must come back byte for byte, followed by the line break the script prints.
    for (const std::string password : {"p&s%w^rd\"x|y<z>(1)", "=leading", " two  spaces "})
        EXPECT_EQ(ask_password_provider(prompt, password), password + "\r\n") << password;
    // A prompt for something other than a password gets an empty line, and so does an empty
    // password; the script still has to exit with 0.
    EXPECT_EQ(ask_password_provider("Username for 'https://git.example': ", "secret"), "\r\n");
    EXPECT_EQ(ask_password_provider("Password for 'https://git.example': ", ""), "\r\n");
}

}  // namespace
