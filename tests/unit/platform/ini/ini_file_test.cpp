#include "platform/ini/ini_file.hpp"

#include <gtest/gtest.h>

using platform::ini::IniError;
using platform::ini::IniFile;

namespace {

IniFile parse(const std::string& text) { return IniFile::parse(text, "settings.ini", {{"verify_ssl", "1"}}); }

TEST(IniFile, ReadsSectionsKeysAndComments) {
    const auto ini = parse(
        "# comment\n"
        "; another\n"
        "[first]\n"
        "Key = value with spaces  \n"
        "other: colon value\n"
        "  # indented comment\n"
        "empty =\n"
        "[second]\n"
        "a=1\n");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(ini.get("first", "key"), "value with spaces");
    EXPECT_EQ(ini.get("first", "KEY"), "value with spaces");
    EXPECT_EQ(ini.get("first", "other"), "colon value");
    EXPECT_EQ(ini.get("first", "empty"), "");
    EXPECT_EQ(ini.get("second", "key"), std::nullopt);
    EXPECT_FALSE(ini.has_section("FIRST"));  // section names keep their case
}

TEST(IniFile, DefaultSectionIsInheritedAndSeedsCanBeOverridden) {
    const auto ini = parse("[DEFAULT]\nshared = s\n[a]\nx = 1\n[b]\nverify_ssl = 0\n");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ini.get("a", "shared"), "s");
    EXPECT_EQ(ini.get("a", "verify_ssl"), "1");
    EXPECT_EQ(ini.get("b", "verify_ssl"), "0");
    const auto items = ini.items("a");
    EXPECT_EQ(items.front(), (std::pair<std::string, std::string>{"x", "1"}));
    EXPECT_EQ(items.size(), 3u);
}

TEST(IniFile, InterpolatesReferencesAndDoubledPercent) {
    const auto ini = parse("[DEFAULT]\nbase = http://h\n[a]\nurl = %(base)s/x\nrate = 100%%\nnested = %(URL)s?q\n");
    EXPECT_EQ(ini.get("a", "url"), "http://h/x");
    EXPECT_EQ(ini.get("a", "rate"), "100%");
    EXPECT_EQ(ini.get("a", "nested"), "http://h/x?q");
}

TEST(IniFile, ContinuationLinesJoinTheValue) {
    const auto ini = parse("[a]\nkey = first\n  second\n\n  third\nnext = 2\n");
    EXPECT_EQ(ini.get("a", "key"), "first\nsecond\n\nthird");
    EXPECT_EQ(ini.get("a", "next"), "2");
}

TEST(IniFile, ToleratesByteOrderMarkAndCrLf) {
    const auto ini = parse("\xEF\xBB\xBF[a]\r\nkey = v\r\n");
    EXPECT_EQ(ini.get("a", "key"), "v");
}

struct BadCase {
    const char* name;
    const char* text;
    const char* fragment;  // part of the message, which must also name the file and the line
    const char* line;
};

// Every value and stray line below holds "Sekr": the line may be a password, so no message quotes it.
constexpr const char* HIDDEN = "Sekr";

class IniFileErrors : public testing::TestWithParam<BadCase> {};

TEST_P(IniFileErrors, NameTheFileAndTheLineButNeverQuoteIt) {
    const auto& c = GetParam();
    try {
        const auto ini = parse(c.text);
        for (const auto& section : ini.sections()) ini.items(section);  // values are resolved on reading
        FAIL() << "accepted " << c.text;
    } catch (const IniError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("settings.ini"), std::string::npos) << message;
        EXPECT_NE(message.find(c.line), std::string::npos) << message;
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
        EXPECT_EQ(message.find(HIDDEN), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IniFileErrors,
    testing::Values(
        BadCase{"stray_line", "[a]\nkey = 1\njust Sekr words\n", "not a section, a key or a comment", "[line 3]"},
        BadCase{"no_section", "key = Sekr1\n", "no section headers", "[line 1]"},
        BadCase{"repeated_section", "[a]\nx=1\n[a]\n", "section 'a' already exists", "[line 3]"},
        BadCase{"repeated_key", "[a]\nKey=1\nkey=2\n", "option 'key' in section 'a' already exists", "[line 3]"},
        BadCase{"lone_percent", "[a]\n\nv = 50%Sekr\n", "'%' must be followed by '%' or '('", "[line 3]"},
        BadCase{"lone_percent_named", "[a]\nqte_client_secret = Sekr%et\n",
                "bad value of option 'qte_client_secret' in section 'a'", "[line 2]"},
        BadCase{"unterminated_reference", "[a]\nv = Sekr%(other\n", "bad interpolation reference", "[line 2]"},
        BadCase{"missing_reference", "[a]\nv = %(Sekr)s\n", "refers to an option that does not exist", "[line 2]"},
        BadCase{"self_reference", "[a]\nv = Sekr%(v)s\n", "nest too deeply", "[line 2]"},
        BadCase{"empty_key", "[a]\n= Sekr1\n", "key name is missing", "[line 2]"},
        BadCase{"empty_header", "[]\n", "invalid section header", "[line 1]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
