/*
 * Runs well-formed and broken UTF-8 through checking, repair, decoding, encoding and trimming. One
 * table drives the first four, so they must agree on where a broken sequence starts and ends.
 * Error messages and trimming have tests of their own. Broken input is written as hex escapes,
 * with a literal split wherever the next letter would be read as another hex digit.
 */
#include <gtest/gtest.h>

#include "platform/text/utf8.hpp"

namespace platform::text {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

// Each rule on the same bytes: one reading of the well-formed table, so a fault counts the same everywhere.
TEST(Utf8, EveryRuleSeesTheSameIllFormedSubparts) {
    // `replaced` holds one U+FFFD for each ill-formed subpart, whereas `escaped` holds one code
    // point for each bad byte, 0xDC00 plus the byte. So E2 82 gives a single U+FFFD but the pair
    // DCE2 DC82.
    struct Case {
        std::string bytes;
        std::string replaced;
        std::string dropped;
        std::u32string escaped;
    };
    const Case cases[] = {
        {"plain", "plain", "plain", U"plain"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80", U"café 😀"},
        {"a\xFF"
         "b",
         "a" + FFFD + "b", "ab",
         U"a\xDCFF"
         U"b"},
        {"\xE2\x82", FFFD, "", U"\xDCE2\xDC82"},                          // cut short at the end: one subpart
        {"\xE2\x82x", FFFD + "x", "x", U"\xDCE2\xDC82x"},                 // cut short before ASCII
        {"\xED\xA0\x80", FFFD + FFFD + FFFD, "", U"\xDCED\xDCA0\xDC80"},  // surrogate: lead alone, two strays
        {"\xC0\xAF", FFFD + FFFD, "", U"\xDCC0\xDCAF"},                   // overlong
        {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, "", U"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        // Repair leaves only well-formed text unchanged, so equality marks the valid rows.
        const bool valid = c.replaced == c.bytes;
        EXPECT_EQ(is_valid_utf8(c.bytes), valid) << c.bytes;
        EXPECT_EQ(to_valid_utf8(c.bytes), c.replaced) << c.bytes;
        EXPECT_EQ(to_valid_utf8(c.bytes, Invalid::drop), c.dropped) << c.bytes;
        // Decoding the expected text with `fail` also proves that the table's own repaired strings
        // are well-formed.
        EXPECT_EQ(decode_utf8(c.bytes, Invalid::replace), decode_utf8(c.replaced, Invalid::fail)) << c.bytes;
        EXPECT_EQ(decode_utf8(c.bytes, Invalid::escape), c.escaped) << c.bytes;
        if (valid) {
            EXPECT_EQ(encode_utf8(decode_utf8(c.bytes, Invalid::fail)), c.bytes);
        }
    }
}

TEST(Utf8, FailNamesTheTextAndTheOffset) {
    // The unary plus turns both lambdas into plain function pointers, giving the list one element
    // type. 0x28 cannot continue 0xC3, so the fault lies at the lead byte, offset 2 counted from
    // zero.
    for (const auto& call : {+[] { to_valid_utf8("ok\xC3\x28", Invalid::fail, "the rules file"); },
                             +[] { decode_utf8("ok\xC3\x28", Invalid::fail, "the rules file"); }}) {
        try {
            call();
            ADD_FAILURE() << "no Utf8Error";
        } catch (const Utf8Error& error) {
            EXPECT_STREQ(error.what(), "the rules file is not valid UTF-8 (at byte 2)");
        }
    }
}

TEST(Utf8, TrimStripsUnicodeWhiteSpaceAndKeepsBadBytesAsText) {
    // White space inside the text stays. The unit separator goes too, although Unicode does not
    // give it the White_Space property.
    const std::pair<std::string, std::string> cases[] = {
        {" \t line \r\n", "line"},
        {"\xC2\xA0"
         "a b\xE3\x80\x80",
         "a b"},               // no-break space, ideographic space
        {"\xE2\x80\x83", ""},  // em space alone
        {"\x1F"
         "x\xC2\x85",
         "x"},  // the unit separator and NEL
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {" \xFF ", "\xFF"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim(text), trimmed) << text;
    EXPECT_EQ(trim(std::u32string_view(U"\u3000 a b\u2029")), U"a b");
}

}  // namespace
}  // namespace platform::text
