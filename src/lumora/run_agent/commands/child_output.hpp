#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process.hpp"

namespace lumora::run_agent::commands {

// The longest output line of a script or git that is relayed whole. A longer one (a minified file printed
// by mistake, say) is relayed in pieces of this size, with a warning, so that memory stays bounded.
inline constexpr std::size_t MAX_OUTPUT_LINE = 16 * 1024 * 1024;

// How a child's output bytes become UTF-8 text.
using Decoder = std::string (*)(std::string_view bytes);

// Output that is UTF-8 as far as it goes (git's): bytes that are not become U+FFFD.
std::string decode_utf8_output(std::string_view bytes);

// Turns the pieces read from a child's output into text lines as a user reads them: decoded, and CR LF
// and lone CR line breaks become one line feed.
class TextLineSplitter {
public:
    explicit TextLineSplitter(Decoder decode = decode_utf8_output) : decode_(decode) {}

    // The lines in `piece`, each ending in "\n"; a last part without a line break comes as it is.
    std::vector<std::string> split(std::string_view piece);

private:
    Decoder decode_;
    bool after_cr_ = false;  // the previous piece ended in CR, so a leading LF belongs to that break
};

// How long a procedure's child gets to end after the agent asked it to stop, before it is killed: git
// removes its lock files on the request, and the stop of the agent must stay short.
inline constexpr std::chrono::milliseconds CHILD_STOP_GRACE{500};

// Reads the merged output of `process` (named `subject` in the log) to its end, handing each text line to
// `on_line` as it arrives, then waits for the process and returns its exit status. When `stop` is requested
// meanwhile, the process and every process it started are asked to end and killed after CHILD_STOP_GRACE.
platform::process::ExitStatus read_output_lines(platform::process::Process& process, Decoder decode,
                                                const std::function<void(const std::string&)>& on_line,
                                                const std::stop_token& stop, const std::string& subject);

}  // namespace lumora::run_agent::commands
