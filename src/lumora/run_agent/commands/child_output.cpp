#include "lumora/run_agent/commands/child_output.hpp"

#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "platform/log/loggers.hpp"
#include "platform/process/line_reader.hpp"
#include "platform/process/tree_stop.hpp"
#include "platform/text/utf8.hpp"

namespace lumora::run_agent::commands {

std::string decode_utf8_output(std::string_view bytes) {
    return platform::text::to_valid_utf8(bytes, platform::text::Invalid::replace);
}

std::vector<std::string> TextLineSplitter::split(std::string_view piece) {
    if (after_cr_ && !piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    after_cr_ = false;

    std::vector<std::string> lines;
    for (std::size_t start = 0; start < piece.size();) {
        const std::size_t brk = piece.find_first_of("\r\n", start);
        if (brk == std::string_view::npos) {
            lines.push_back(decode_(piece.substr(start)));
            break;
        }
        lines.push_back(decode_(piece.substr(start, brk - start)) + '\n');
        start = brk + 1;
        if (piece[brk] == '\r') {
            if (start < piece.size() && piece[start] == '\n') ++start;
            else if (start == piece.size()) after_cr_ = true;
        }
    }
    return lines;
}

platform::process::ExitStatus read_output_lines(platform::process::Process& process, Decoder decode,
                                                const std::function<void(const std::string&)>& on_line,
                                                const std::stop_token& stop, const std::string& subject) {
    // No job is made for the child (Windows): a job would end what a script leaves running on purpose.
    const auto tree =
        platform::process::system_tree_stop(platform::log::get_logger(AGENT_LOGGER), subject, CHILD_STOP_GRACE);
    platform::process::LineReader reader(process.take_output(), MAX_OUTPUT_LINE);
    TextLineSplitter splitter(decode);
    {
        // Ending the tree closes the pipe, which ends the reading. The callback is gone (a running one
        // finished) before the child is reaped below, so its process ID cannot name another process yet.
        const std::stop_callback end_on_stop(stop, [&] { tree->stop(process.pid()); });
        bool in_long_line = false;
        for (;;) {
            auto result = reader.read_line();
            if (result.status == platform::process::ReadResult::Status::end) break;
            if (result.split && !in_long_line)
                agent_logger().warn("An output line of process {} is longer than {} bytes: it is relayed in pieces",
                                    process.pid(), MAX_OUTPUT_LINE);
            in_long_line = result.split;
            for (const auto& line : splitter.split(result.text)) on_line(line);
        }
    }
    return process.wait();
}

}  // namespace lumora::run_agent::commands
