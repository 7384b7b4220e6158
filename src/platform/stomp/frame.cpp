/*
 * Finds headers by a case-sensitive scan from the front of the list and renders a frame as text
 * for logs.
 */
#include "platform/stomp/frame.hpp"

#include <fmt/format.h>

namespace platform::stomp {

const std::string* Frame::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

std::string Frame::header_or(std::string_view name, std::string_view fallback) const {
    // Testing the pointer keeps a header that is present but empty apart from a missing one: only
    // the missing one yields the fallback.
    const std::string* value = header(name);
    return value ? *value : std::string(fallback);
}

std::string describe(const Frame& frame, bool with_body) {
    std::string out = frame.command;
    for (const auto& [key, value] : frame.headers) {
        out += fmt::format(" {}:{}", key, key == "passcode" ? "******" : value);
    }
    if (with_body) {
        out += "\n" + frame.body;
    } else if (!frame.body.empty()) {
        out += fmt::format(" ({} body bytes)", frame.body.size());
    }
    return out;
}

}  // namespace platform::stomp
