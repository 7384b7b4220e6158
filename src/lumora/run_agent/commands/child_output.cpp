#include "lumora/run_agent/commands/child_output.hpp"

#include "platform/msgpack/utf8.hpp"
#include "platform/process/line_reader.hpp"

namespace lumora::run_agent::commands {

std::vector<std::string> TextLineSplitter::split(std::string_view piece) {
    if (after_cr_ && !piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    after_cr_ = false;

    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c != '\n' && c != '\r') {
            line += c;
            continue;
        }
        if (c == '\r') {
            if (i + 1 < piece.size() && piece[i + 1] == '\n') ++i;
            else if (i + 1 == piece.size()) after_cr_ = true;
        }
        line += '\n';
        lines.push_back(platform::msgpack::to_valid_utf8(line));
        line.clear();
    }
    if (!line.empty()) lines.push_back(platform::msgpack::to_valid_utf8(line));
    return lines;
}

int read_output_lines(platform::process::Process& process, const std::function<void(const std::string&)>& on_line) {
    platform::process::LineReader reader(process.take_output());
    TextLineSplitter splitter;
    for (;;) {
        auto result = reader.read_line();
        if (result.status == platform::process::ReadResult::Status::end) break;
        for (const auto& line : splitter.split(result.text)) on_line(line);
    }
    return process.wait();
}

}  // namespace lumora::run_agent::commands
