/*
 * Turns frames into wire bytes and cuts a received byte stream back into frames. The parser works
 * on one buffer that feed() appends to; next() first finishes discarding an oversized body, then
 * skips line breaks, reads the command and headers, and takes the body by content-length or up to
 * the first NUL. Until a frame is complete it stays in the buffer and is parsed again from its
 * start on the next call. After a FrameError the buffer is not resynchronised.
 */
#include "platform/stomp/frame_codec.hpp"

#include <charconv>

#include <fmt/format.h>

namespace platform::stomp {
namespace {

// CONNECT and CONNECTED predate header escaping and are sent as they are, for 1.0 peers.
bool escapes_headers(std::string_view command) { return command != "CONNECT" && command != "CONNECTED"; }

// Upper-case ASCII letters only, at least one, so stray bytes at the start of a frame are noticed
// on its first line.
bool is_command(std::string_view text) {
    return !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
}

// A single pass over the input, so the backslashes it adds are not escaped again: a name "a:b"
// becomes "a\cb", and unescape turns it back.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case ':': out += "\\c"; break;
            default: out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Steps onto the letter after the backslash; the loop's own increment then passes it. A
        // backslash in last place has no letter to read.
        if (++i == text.size()) {
            throw FrameError("STOMP header ends in an incomplete escape sequence");
        }
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 'c': out += ':'; break;
            default: throw FrameError(fmt::format("STOMP header holds the undefined escape sequence \\{}", text[i]));
        }
    }
    return out;
}

// A line break would end the header line early, and a colon in a name would move the split between
// name and value. A value may hold colons, because the reader splits at the first one.
void check_unescaped(std::string_view text, bool is_name) {
    if (text.find_first_of(is_name ? "\r\n:" : "\r\n") != std::string_view::npos) {
        throw std::invalid_argument(fmt::format("STOMP CONNECT header {} holds a line break{}",
                                                is_name ? "name" : "value", is_name ? " or a colon" : ""));
    }
}

// from_chars takes no sign or leading space for an unsigned type and reports overflow as an error.
// Comparing `end` with the end of the text also rejects trailing characters, as in "12x".
std::size_t parse_content_length(const std::string& text) {
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw FrameError(fmt::format("STOMP content-length '{}' is not a whole number", text));
    }
    return length;
}

// A buffer that held a large frame keeps its capacity after the frame is out; beyond this much, it is
// given back.
constexpr std::size_t KEPT_CAPACITY = 1024 * 1024;

}  // namespace

std::string encode_frame(const Frame& frame) {
    if (!is_command(frame.command)) {
        throw std::invalid_argument(fmt::format("'{}' is not a STOMP command", frame.command));
    }
    const bool escaped = escapes_headers(frame.command);
    std::string out = frame.command + "\n";
    for (const auto& [name, value] : frame.headers) {
        if (!escaped) {
            check_unescaped(name, true);
            check_unescaped(value, false);
        }
        out += escaped ? escape(name) : name;
        out += ':';
        out += escaped ? escape(value) : value;
        out += '\n';
    }
    // The length lets a body contain NUL bytes; without it the receiver would end the body at the
    // first one.
    if (!frame.body.empty() && frame.header("content-length") == nullptr) {
        out += fmt::format("content-length:{}\n", frame.body.size());
    }
    out += '\n';
    out += frame.body;
    out += '\0';
    return out;
}

// The stages run in order and resume where the last call stopped. For a 100-byte body of which 60
// bytes have come, dropping_ falls to 40 and the result is false; once 41 more bytes are in, the
// last 40 go, expecting_nul_ is set, the NUL is removed and the result is true.
bool FrameParser::discard_dropped_body() {
    if (dropping_ > 0) {
        const std::size_t discarded = std::min(dropping_, buffer_.size());
        buffer_.erase(0, discarded);
        dropping_ -= discarded;
        if (dropping_ > 0) return false;
        expecting_nul_ = true;
    }
    if (dropping_to_nul_) {
        const std::size_t nul = buffer_.find('\0');
        if (nul == std::string::npos) {
            buffer_.clear();
            return false;
        }
        buffer_.erase(0, nul + 1);
        dropping_to_nul_ = false;
    }
    if (expecting_nul_) {
        if (buffer_.empty()) return false;
        if (buffer_[0] != '\0') throw FrameError("STOMP frame body of its content-length is not followed by NUL");
        buffer_.erase(0, 1);
        expecting_nul_ = false;
    }
    return true;
}

// The caller sets dropping_ or dropping_to_nul_ first; this removes the headers and whatever part
// of the body is already here. The result of discard_dropped_body() does not matter, since the
// frame is handed out either way and next() carries on with the rest.
Frame FrameParser::dropped(Frame frame, std::size_t body_size, std::size_t body_start) {
    frame.dropped_body_size = body_size;
    buffer_.erase(0, body_start);
    discard_dropped_body();
    release_spare_capacity();
    return frame;
}

void FrameParser::release_spare_capacity() {
    // What follows a large frame (a heart-beat, the start of the next frame) must not keep its memory:
    // an idle connection may receive nothing else for hours.
    if (buffer_.capacity() > KEPT_CAPACITY && buffer_.size() <= KEPT_CAPACITY) std::string(buffer_).swap(buffer_);
}

std::optional<Frame> FrameParser::next() {
    // The rest of a dropped body must be gone before parsing, or its bytes would be read as a
    // command line.
    if (!discard_dropped_body()) return std::nullopt;
    std::size_t start = 0;
    while (start < buffer_.size()) {
        if (buffer_[start] == '\n') {
            // A lone "\r" at the end of the buffer is left in place, as its "\n" may still be on
            // the way; the search for a line end below then finds nothing and waits.
            ++start;
        } else if (buffer_[start] == '\r' && start + 1 < buffer_.size() && buffer_[start + 1] == '\n') {
            start += 2;
        } else {
            break;
        }
    }
    buffer_.erase(0, start);

    Frame frame;
    std::size_t pos = 0;
    bool headers_complete = false;
    while (!headers_complete) {
        const std::size_t eol = buffer_.find('\n', pos);
        if (eol == std::string::npos) {
            // Bounds the buffer while a header line is unfinished, so a peer that never sends a
            // line break cannot make it grow without end.
            if (buffer_.size() > max_body_size_) {
                throw FrameError(fmt::format("STOMP frame headers exceed the limit of {} bytes", max_body_size_));
            }
            return std::nullopt;
        }
        std::string_view line(buffer_.data() + pos, eol - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos = eol + 1;
        // An empty command means the first line is still to be read. is_command refuses an empty
        // line, so this branch runs once per frame.
        if (frame.command.empty()) {
            if (!is_command(line)) {
                throw FrameError(fmt::format("STOMP frame starts with '{}', not a command", line.substr(0, 40)));
            }
            frame.command = line;
        } else if (line.empty()) {
            headers_complete = true;
        } else {
            // Splits at the first colon: "a:b:c" gives the name "a" and the value "b:c".
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                throw FrameError(fmt::format("STOMP header line '{}' has no colon", line.substr(0, 80)));
            }
            const bool escaped = escapes_headers(frame.command);
            std::string_view name = line.substr(0, colon);
            std::string_view value = line.substr(colon + 1);
            frame.headers.emplace_back(escaped ? unescape(name) : std::string(name),
                                       escaped ? unescape(value) : std::string(value));
        }
    }

    // The check in the loop runs only when a line is incomplete; headers that arrive whole are
    // measured here.
    if (pos > max_body_size_) {
        throw FrameError(fmt::format("STOMP frame headers exceed the limit of {} bytes", max_body_size_));
    }
    std::size_t body_end = 0;
    if (const std::string* length_text = frame.header("content-length")) {
        const std::size_t length = parse_content_length(*length_text);
        // Comes before the sums and the reserve below, so that an announced length above the limit
        // neither enters them nor allocates memory.
        if (length > max_body_size_) {
            dropping_ = length;
            return dropped(std::move(frame), length, pos);
        }
        // The extra byte is the NUL. With pos 30 and length 5, 36 bytes are needed and the NUL
        // sits at index 35.
        if (buffer_.size() < pos + length + 1) {
            buffer_.reserve(pos + length + 1);  // grown once, not doubled along the way
            return std::nullopt;
        }
        body_end = pos + length;
        if (buffer_[body_end] != '\0') {
            throw FrameError(
                fmt::format("STOMP {} frame body of content-length {} is not followed by NUL", frame.command, length));
        }
    } else {
        body_end = buffer_.find('\0', pos);
        // Judged on the body alone, so that a frame is dropped or kept the same whether it arrives in one
        // piece or in several.
        const std::size_t body_so_far = (body_end == std::string::npos ? buffer_.size() : body_end) - pos;
        if (body_so_far > max_body_size_) {
            dropping_to_nul_ = true;
            return dropped(std::move(frame), body_so_far, pos);
        }
        if (body_end == std::string::npos) return std::nullopt;
    }
    frame.body.assign(buffer_, pos, body_end - pos);
    // Removes the frame with its NUL; bytes of a following frame stay for the next call, so a
    // caller has to call next() until it returns nothing.
    buffer_.erase(0, body_end + 1);
    release_spare_capacity();
    return frame;
}

}  // namespace platform::stomp
