// The broker's byte stream, cut into WebSocket messages anywhere. The parser must give the same frames
// and the same verdict however the bytes are cut, refuse malformed input with FrameError only, and every
// frame it gives must come back unchanged from its own wire form.
#include <algorithm>
#include <optional>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "platform/stomp/frame_codec.hpp"
#include "support/property.hpp"

namespace {

namespace stomp = platform::stomp;

// Small enough that the size limits are reached by inputs of a few kilobytes.
constexpr std::size_t MAX_FRAME_SIZE = 2048;

struct Outcome {
    std::vector<stomp::Frame> frames;
    bool refused = false;
};

// A dropped body's size is where the limit was passed when the frame has no content-length: it may differ.
bool same_frame(const stomp::Frame& a, const stomp::Frame& b) {
    return a.command == b.command && a.headers == b.headers && a.body == b.body &&
           a.dropped_body_size.has_value() == b.dropped_body_size.has_value();
}

bool same_outcome(const Outcome& a, const Outcome& b) {
    if (a.refused != b.refused || a.frames.size() != b.frames.size()) return false;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        if (!same_frame(a.frames[i], b.frames[i])) return false;
    }
    return true;
}

// Feeds the stream in the given pieces, taking every frame that is complete after each piece.
Outcome parse(std::string_view stream, const std::vector<std::size_t>& cuts) {
    Outcome outcome;
    stomp::FrameParser parser(MAX_FRAME_SIZE);
    std::size_t start = 0;
    try {
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t end = i < cuts.size() ? cuts[i] : stream.size();
            parser.feed(stream.substr(start, end - start));
            start = end;
            while (std::optional<stomp::Frame> frame = parser.next()) outcome.frames.push_back(std::move(*frame));
        }
    } catch (const stomp::FrameError&) {
        outcome.refused = true;
    }
    return outcome;
}

// The frame after its encoding is read back, without the content-length header that encoding adds.
void check_reencoding(const stomp::Frame& frame) {
    std::string wire;
    try {
        wire = stomp::encode_frame(frame);
    } catch (const std::invalid_argument&) {
        // A CONNECT or CONNECTED header value holding a CR cannot be written unescaped.
        FUZZ_EXPECT(frame.command == "CONNECT" || frame.command == "CONNECTED", "a parsed frame cannot be encoded");
        return;
    }
    stomp::FrameParser parser(wire.size() + 1);
    parser.feed(wire);
    std::optional<stomp::Frame> again = parser.next();
    FUZZ_EXPECT(again.has_value(), "the encoding of a parsed frame is incomplete");
    if (frame.header("content-length") == nullptr && !frame.body.empty()) {
        FUZZ_EXPECT(!again->headers.empty() && again->headers.back().first == "content-length",
                    "encoding did not add the content-length");
        again->headers.pop_back();
    }
    FUZZ_EXPECT(same_frame(frame, *again), "a parsed frame changes when encoded and parsed again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The first bytes choose where the stream is cut; the rest is the stream.
    const std::size_t cut_count = provider.ConsumeIntegralInRange<std::size_t>(0, 8);
    std::vector<std::uint16_t> cut_seeds;
    for (std::size_t i = 0; i < cut_count; ++i) cut_seeds.push_back(provider.ConsumeIntegral<std::uint16_t>());
    const std::string stream = provider.ConsumeRemainingBytesAsString();

    std::vector<std::size_t> cuts;
    for (const std::uint16_t seed : cut_seeds) cuts.push_back(stream.empty() ? 0 : seed % (stream.size() + 1));
    std::sort(cuts.begin(), cuts.end());

    const Outcome whole = parse(stream, {});
    const Outcome pieces = parse(stream, cuts);
    FUZZ_EXPECT(same_outcome(whole, pieces), "the frames depend on where the stream is cut");
    for (const stomp::Frame& frame : whole.frames) {
        (void)stomp::describe(frame, true);
        // A frame whose body was dropped over the limit is no longer the frame that was sent.
        if (!frame.dropped_body_size) check_reencoding(frame);
    }
    return 0;
}
