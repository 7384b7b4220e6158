#include <gtest/gtest.h>

#include <string>

#include "platform/msgpack/codec.hpp"
#include "platform/text/utf8.hpp"

namespace platform::msgpack {
namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) {
        out += static_cast<char>(value);
    }
    return out;
}

struct WireCase {
    const char* name;
    std::string wire;
    Value value;
};

// Wire forms a peer produces, decoded to what the agent must see. The first ones pin the kind that each
// family maps to (bin stays bytes, str stays text, widths normalise), the rest the containers.
TEST(MsgpackCodec, DecodesEachFamilyAndEncodesItBack) {
    const std::vector<WireCase> cases = {
        {"nil", bytes({0xc0}), Value()},
        {"true", bytes({0xc3}), Value(true)},
        {"fixint", bytes({0x07}), Value(7)},
        {"uint8 is the same number", bytes({0xcc, 0x07}), Value(7)},
        {"uint64 max", bytes({0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), Value(UINT64_MAX)},
        {"negative fixint", bytes({0xff}), Value(-1)},
        {"int64 min", bytes({0xd3, 0x80, 0, 0, 0, 0, 0, 0, 0}), Value(INT64_MIN)},
        {"float32", bytes({0xca, 0x3f, 0xc0, 0, 0}), Value(1.5f)},
        {"float64", bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0}), Value(1.5)},
        {"str", bytes({0xa3, 'a', 0xc3, 0xa9}), Value("a\xc3\xa9")},
        {"bin with NUL and invalid UTF-8", bytes({0xc4, 0x03, 0x00, 0xff, 'x'}),
         Value(Binary{bytes({0x00, 0xff, 'x'})})},
        {"ext", bytes({0xd4, 0x05, 0x2a}), Value(Extension{5, "*"})},
        {"array", bytes({0x92, 0x01, 0xa1, 'b'}), Value(Array{1, "b"})},
        {"map keeps order", bytes({0x82, 0xa1, 'z', 0x01, 0xa1, 'a', 0x02}), Value(Map{{"z", 1}, {"a", 2}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.wire), c.value);
        EXPECT_EQ(decode(encode(c.value)), c.value);
    }
}

TEST(MsgpackCodec, EchoesAReceivedRequestByteForByte) {
    const Value request(Map{
        {"request_id", "r-1"},
        {"procedure", "execute_command"},
        {"arguments", Map{{"filename", "run.sh"},
                          {"contents", Binary{bytes({'#', '!', 0x00, 0xfe})}},
                          {"ratio", 0.25f},
                          {"depth", -3},
                          {"paths", Array{"a", Value(), false}},
                          {"when", Extension{-1, bytes({0, 0, 0, 1})}}}},
    });
    const std::string wire = encode(request);
    const Value decoded = decode(wire);
    EXPECT_EQ(decoded, request);
    EXPECT_EQ(encode(*decoded.find("arguments")), encode(*request.find("arguments")));
    EXPECT_EQ(encode(decoded), wire);
}

TEST(MsgpackCodec, RefusesBadInputWithAClearText) {
    std::string deep(MAX_NESTING_DEPTH + 1, static_cast<char>(0x91));
    deep += static_cast<char>(0xc0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "no data"},
        {bytes({0xa5, 'a', 'b'}), "truncated input"},
        {bytes({0x82, 0xa1, 'a', 0x01}), "truncated input"},
        {bytes({0x01, 0x02}), "1 trailing bytes after the value at offset 1"},
        {bytes({0xc1}), "malformed data"},
        {bytes({0xa2, 0xc3, 0x28}), "not valid UTF-8"},
        {bytes({0x81, 0xa1, 0xff, 0x01}), "not valid UTF-8"},
        {bytes({0xdd, 0xff, 0xff, 0xff, 0xff, 0x01}), "larger than the input"},
        {deep, "nested deeper than 64 levels"},
    };
    for (const auto& [wire, expected] : cases) {
        SCOPED_TRACE(expected);
        try {
            decode(wire);
            ADD_FAILURE() << "decoded";
        } catch (const DecodeError& error) {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

TEST(MsgpackCodec, RefusesToEncodeTextThatIsNotUtf8) {
    EXPECT_THROW(encode(Value(Map{{"output", bytes({'o', 0xff})}})), EncodeError);
    EXPECT_EQ(decode(encode(Value(platform::text::to_valid_utf8(bytes({'o', 0xff, 'k'}))))), Value("o\xef\xbf\xbdk"));
}

TEST(MsgpackValue, AccessorsNameTheKindOnMismatch) {
    const Value record(Map{{"request_id", 5}, {"procedure", "stop_qte"}});
    EXPECT_EQ(record.find("procedure")->as_string(), "stop_qte");
    EXPECT_EQ(record.find("request_id")->as_int(), 5);
    EXPECT_EQ(record.find("arguments"), nullptr);
    EXPECT_EQ(Value("x").find("x"), nullptr);
    try {
        record.find("request_id")->as_string();
        ADD_FAILURE() << "no TypeError";
    } catch (const TypeError& error) {
        EXPECT_STREQ(error.what(), "expected str, got uint");
    }
    EXPECT_THROW(Value(UINT64_MAX).as_int(), TypeError);
    EXPECT_EQ(describe(Value(Array{"a", Binary{"xyz"}, Map{{"k", -2}}, Value()})), "[a, <3 bytes>, {k: -2}, nil]");
}

}  // namespace
}  // namespace platform::msgpack
