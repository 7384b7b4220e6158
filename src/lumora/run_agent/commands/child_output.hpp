#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/process.hpp"

namespace lumora::run_agent::commands {

// Turns the pieces read from a child's output into text lines as a user reads them: bytes that are not
// UTF-8 become U+FFFD, and CR LF and lone CR line breaks become one line feed.
class TextLineSplitter {
public:
    // The lines in `piece`, each ending in "\n"; a last part without a line break comes as it is.
    std::vector<std::string> split(std::string_view piece);

private:
    bool after_cr_ = false;  // the previous piece ended in CR, so a leading LF belongs to that break
};

// Reads the merged output of `process` to its end, handing each text line to `on_line` as it arrives,
// then waits for the process and returns its exit status.
int read_output_lines(platform::process::Process& process, const std::function<void(const std::string&)>& on_line);

}  // namespace lumora::run_agent::commands
