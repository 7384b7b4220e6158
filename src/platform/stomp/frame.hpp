#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::stomp {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One STOMP frame. Headers keep their order and repetitions; the body is raw bytes.
struct Frame {
    std::string command;
    Headers headers;
    std::string body;
    // Set when the body was larger than the receiver takes: it was discarded unread (`body` stays empty) and
    // this is its size (without content-length, how much of it had come when it passed the limit).
    std::optional<std::size_t> dropped_body_size = std::nullopt;

    // The first occurrence of the header (STOMP 1.2: a repeated header's first value counts), or nullptr.
    const std::string* header(std::string_view name) const;
    // The header's value, or `fallback` when it is missing.
    std::string header_or(std::string_view name, std::string_view fallback = {}) const;
};

// A description for logs: the command and the headers (passcode masked), then the body as text when
// `with_body` is set (ERROR frames carry their explanation there), else only its size.
std::string describe(const Frame& frame, bool with_body = false);

}  // namespace platform::stomp
