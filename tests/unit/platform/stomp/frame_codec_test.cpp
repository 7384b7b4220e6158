#include <gtest/gtest.h>

#include <string>

#include "platform/stomp/frame_codec.hpp"

namespace platform::stomp {
namespace {

using namespace std::string_literals;

struct EncodeCase {
    const char* name;
    Frame frame;
    std::string wire;
};

TEST(StompFrameCodec, EncodesFramesAsStomp12) {
    const std::vector<EncodeCase> cases = {
        {"escapes every special character in names and values",
         {"SEND", {{"destination", "/queue/a"}, {"odd:name", "back\\slash\r\nline:colon"}}, {}},
         "SEND\ndestination:/queue/a\nodd\\cname:back\\\\slash\\r\\nline\\ccolon\n\n\0"s},
        {"adds content-length for a binary body with NUL",
         {"SEND", {{"destination", "/q"}}, "a\0b"s},
         "SEND\ndestination:/q\ncontent-length:3\n\na\0b\0"s},
        {"keeps a given content-length", {"SEND", {{"content-length", "2"}}, "hi"}, "SEND\ncontent-length:2\n\nhi\0"s},
        {"leaves CONNECT headers unescaped",
         {"CONNECT", {{"host", "/"}, {"passcode", "a:b\\c"}}, {}},
         "CONNECT\nhost:/\npasscode:a:b\\c\n\n\0"s},
        {"bare command", {"DISCONNECT", {}, {}}, "DISCONNECT\n\n\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_frame(c.frame), c.wire);
        FrameParser parser;
        parser.feed(c.wire);
        const auto decoded = parser.next();
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->command, c.frame.command);
        EXPECT_EQ(decoded->body, c.frame.body);
        for (const auto& [name, value] : c.frame.headers) {
            ASSERT_NE(decoded->header(name), nullptr) << name;
            EXPECT_EQ(*decoded->header(name), value);
        }
    }
}

TEST(StompFrameCodec, RefusesWhatItCannotWriteSafely) {
    // A line break in a CONNECT value would start a header of the sender's choosing.
    EXPECT_THROW(encode_frame({"CONNECT", {{"login", "agent\npasscode:x"}}, {}}), std::invalid_argument);
    EXPECT_THROW(encode_frame({"send", {}, {}}), std::invalid_argument);
}

TEST(StompFrameParser, ReadsFramesSplitAndJoinedAnywhere) {
    const std::string wire =
        "\n\r\n"s                                                          // heart-beats
        "CONNECTED\r\nversion:1.2\r\nheart-beat:10000,10000\r\n\r\n\0\n"s  // CRLF lines
        "MESSAGE\nmessage-id:T_1@@1\nreply-to:/reply-queue/amq.gen-a\\cb\ncontent-length:4\n\n\xc4\x02\0\x01\0\n"s
        "RECEIPT\nreceipt-id:r1\nreceipt-id:r2\n\n\0"s;  // first repeat wins
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, wire.size()}) {
        SCOPED_TRACE(chunk);
        FrameParser parser;
        std::vector<Frame> frames;
        for (std::size_t pos = 0; pos < wire.size(); pos += chunk) {
            parser.feed(std::string_view(wire).substr(pos, chunk));
            while (auto frame = parser.next()) {
                frames.push_back(*frame);
            }
        }
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].command, "CONNECTED");
        EXPECT_EQ(frames[0].header_or("heart-beat"), "10000,10000");
        EXPECT_EQ(frames[1].header_or("reply-to"), "/reply-queue/amq.gen-a:b");
        EXPECT_EQ(frames[1].body, "\xc4\x02\0\x01"s);
        EXPECT_EQ(frames[2].header_or("receipt-id"), "r1");
        EXPECT_FALSE(parser.next());
    }
}

TEST(StompFrameParser, RejectsMalformedFrames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP/1.1 200 OK\n\n\0"s, "not a command"},
        {"MESSAGE\nno-colon-here\n\n\0"s, "has no colon"},
        {"MESSAGE\nbad:esc\\t\n\n\0"s, "undefined escape sequence \\t"},
        {"MESSAGE\nbad:end\\\n\n\0"s, "incomplete escape sequence"},
        {"MESSAGE\ncontent-length:x1\n\n\0"s, "'x1' is not a whole number"},
        {"MESSAGE\ncontent-length:2\n\nabc\0"s, "not followed by NUL"},
        {"MESSAGE\nlong:"s + std::string(2000, 'x') + "\n\n\0"s, "headers exceed the limit"},
    };
    for (const auto& [wire, expected] : cases) {
        SCOPED_TRACE(expected);
        FrameParser parser(1024);
        parser.feed(wire);
        try {
            parser.next();
            ADD_FAILURE() << "accepted";
        } catch (const FrameError& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

// A body over the limit is not kept: its frame comes out as soon as that is known, with the body's size,
// and the body's bytes are skipped however they are split; the frames after it are read as usual.
TEST(StompFrameParser, DropsBodiesOverTheLimitWhereverTheyAreSplit) {
    const std::string wire = "MESSAGE\nmessage-id:big\ncontent-length:3000\n\n"s + std::string(3000, 'x') + "\0"s +
                             "MESSAGE\nmessage-id:unsized\n\n"s + std::string(1500, 'y') + "\0"s +
                             "MESSAGE\nmessage-id:small\n\nok\0"s;
    for (std::size_t chunk : {std::size_t{1}, std::size_t{100}, wire.size()}) {
        SCOPED_TRACE(chunk);
        FrameParser parser(1024);
        std::vector<Frame> frames;
        for (std::size_t pos = 0; pos < wire.size(); pos += chunk) {
            parser.feed(std::string_view(wire).substr(pos, chunk));
            while (auto frame = parser.next()) frames.push_back(*frame);
        }
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].header_or("message-id"), "big");
        EXPECT_EQ(frames[0].dropped_body_size, 3000u);
        EXPECT_EQ(frames[0].body, "");
        EXPECT_EQ(frames[1].header_or("message-id"), "unsized");
        ASSERT_TRUE(frames[1].dropped_body_size);
        EXPECT_GT(*frames[1].dropped_body_size, 1024u);
        EXPECT_EQ(frames[2].body, "ok");
        EXPECT_FALSE(frames[2].dropped_body_size);
    }
}

// The memory that held a large frame goes back once the frame is out, whatever arrived after it in the same
// read: an idle connection may receive nothing but heart-beats for hours.
TEST(StompFrameParser, GivesBackTheMemoryOfALargeFrameWhateverFollowsIt) {
    constexpr std::size_t kept = 1024 * 1024;
    const std::string body(2 * kept, 'x');
    const struct {
        const char* name;
        std::size_t limit;
        std::string frame;
    } frames[] = {
        {"sized", 4 * kept, "MESSAGE\ncontent-length:"s + std::to_string(body.size()) + "\n\n"s + body + "\0"s},
        {"unsized", 4 * kept, "MESSAGE\n\n"s + body + "\0"s},
        {"dropped", kept / 2, "MESSAGE\n\n"s + body + "\0"s},
    };
    for (const auto& [name, limit, frame] : frames) {
        for (const std::string& after : {""s, "\n"s, "RECEIPT\nreceipt-"s, "RECEIPT\nreceipt-id:r1\n\n\0\n"s}) {
            SCOPED_TRACE(std::string(name) + " frame, then " + std::to_string(after.size()) + " bytes");
            const std::string wire = frame + after;
            FrameParser parser(limit);
            std::size_t taken = 0;
            for (std::size_t pos = 0; pos < wire.size(); pos += 64 * 1024) {  // the WebSocket transport's reads
                parser.feed(std::string_view(wire).substr(pos, 64 * 1024));
                while (parser.next()) ++taken;
            }
            EXPECT_EQ(taken, after.find('\0') == std::string::npos ? 1u : 2u);
            EXPECT_LE(parser.held_bytes(), kept);
        }
    }
}

TEST(StompFrame, DescriptionMasksThePasscode) {
    const Frame frame{"CONNECT", {{"login", "agent"}, {"passcode", "eyJ.secret"}}, "x"};
    EXPECT_EQ(describe(frame), "CONNECT login:agent passcode:****** (1 body bytes)");
    EXPECT_EQ(describe(Frame{"ERROR", {{"message", "Bad CONNECT"}}, "Access refused"}, true),
              "ERROR message:Bad CONNECT\nAccess refused");
}

}  // namespace
}  // namespace platform::stomp
