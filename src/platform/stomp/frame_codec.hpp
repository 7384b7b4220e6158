#pragma once
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/stomp/frame.hpp"

namespace platform::stomp {

// Bytes from the peer that are not STOMP 1.2: the connection cannot be trusted after one.
class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The frame in STOMP 1.2 wire form: header names and values escaped (CONNECT and CONNECTED excepted, as
// the protocol says), a content-length header added for a non-empty body unless one is given, and the NUL.
// Fails with std::invalid_argument for a CONNECT header holding a line break, which it could not escape.
std::string encode_frame(const Frame& frame);

// Reads frames from a byte stream that may split or join them anywhere (WebSocket messages are not
// frame boundaries in general). Line breaks between frames are heart-beats and are skipped. A body larger
// than `max_body_size` is not kept: its frame comes out with `dropped_body_size` set as soon as that is
// known, and the body's bytes are discarded as they arrive, so that memory stays bounded by the limit.
class FrameParser {
public:
    static constexpr std::size_t DEFAULT_MAX_BODY_SIZE = 64 * 1024 * 1024;

    explicit FrameParser(std::size_t max_body_size = DEFAULT_MAX_BODY_SIZE) : max_body_size_(max_body_size) {}

    void feed(std::string_view data) { buffer_.append(data); }

    // The next complete frame, or nothing until more bytes arrive. Fails with FrameError on malformed
    // input (bad header line, unknown escape, bad content-length, body not ended by NUL, headers longer
    // than the body limit).
    std::optional<Frame> next();

    // The memory the parser holds for bytes not yet taken as frames, in bytes.
    std::size_t held_bytes() const { return buffer_.capacity(); }

private:
    // Discards what has come of a dropped body; false while more of it is to come.
    bool discard_dropped_body();
    Frame dropped(Frame frame, std::size_t body_size, std::size_t body_start);
    void release_spare_capacity();

    std::string buffer_;
    std::size_t max_body_size_;
    std::size_t dropping_ = 0;      // bytes of a dropped body still to come, then its NUL
    bool dropping_to_nul_ = false;  // a dropped body without content-length: everything up to its NUL
    bool expecting_nul_ = false;
};

}  // namespace platform::stomp
