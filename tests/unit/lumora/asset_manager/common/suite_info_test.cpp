/*
 * Checks the reading, editing and writing of SuiteInfo files, a brace-and-semicolon text format
 * with nested and quoted values. ReadWriteSuiteInfo turns a file or a given text into an ordered
 * dictionary of raw values and writes such a dictionary back. SuiteInfoModifier works on that
 * dictionary, extracting and replacing the paths in the helper and helped suite lists. Many tests
 * therefore run a full circle of read, change, write and read again, and compare the two
 * dictionaries. Others feed in broken text, block or redirect the write through the file system,
 * or look up suite names from a directory.
 */
#include <gtest/gtest.h>

#include <random>

#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/suite_info.hpp"
#include "platform/text/utf8.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"

namespace lumora::asset_manager {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string BOM = "\xEF\xBB\xBF";

// A file in the engine's own layout: byte-order mark, CR LF line ends, nested values, quoted values with
// separators inside, a repeated key.
const std::string SAMPLE =
    BOM +
    "{\r\n"
    "    name = \"Login; {tests}\";\r\n"
    "    version = 3;\r\n"
    "    settings = {\r\n        depth = 2;\r\n        label = \"a b\";\r\n    };\r\n"
    "    helperSuitesInfo = ({filePath = \"../Helper.suite\"; }, {filePath = \"Old.suite\"; disabled = 1; });\r\n"
    "    tags = (one, two);\r\n"
    "    version = 4;\r\n"
    "}\r\n";

// Writes the text as the directory's SuiteInfo and reads it back, replacing what an earlier call
// left there, so one directory can serve many cases.
SuiteInfoDict read_text(const TempDir& dir, const std::string& text) {
    write_file(dir.path() / "SuiteInfo", text);
    return ReadWriteSuiteInfo(dir.path() / "SuiteInfo").get_suite_info_dict();
}

TEST(SuiteInfoReader, KeepsTopLevelValuesRawAndInFirstAppearanceOrder) {
    const TempDir dir;
    const SuiteInfoDict dict = read_text(dir, SAMPLE);
    // Copied into a vector so that the comparison covers the order of the entries as well as their
    // values.
    std::vector<std::pair<std::string, std::string>> entries(dict.begin(), dict.end());
    // The repeated version keeps its first place, second in the list, but takes its last value, 4.
    // Values stay raw, with quotes, braces and inner spacing kept; CR LF inside the settings value
    // has become a plain LF.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"name", "\"Login; {tests}\""},
                           {"version", "4"},
                           {"settings", "{\n        depth = 2;\n        label = \"a b\";\n    }"},
                           {"helperSuitesInfo",
                            "({filePath = \"../Helper.suite\"; }, {filePath = \"Old.suite\"; disabled = 1; })"},
                           {"tags", "(one, two)"}}));
}

TEST(SuiteInfoReader, ATextGivenReplacesTheFileUnlessEmpty) {
    const TempDir dir;
    write_file(dir.path() / "SuiteInfo", "{a = 1; }");
    const ReadWriteSuiteInfo reader(dir.path() / "SuiteInfo");
    EXPECT_EQ(reader.get_suite_info_dict("{b = 2; }").begin()->first, "b");
    // An empty text counts as no text given, so the reader falls back to its file.
    EXPECT_EQ(reader.get_suite_info_dict("").begin()->first, "a");
}

TEST(SuiteInfoReader, QuotedStringsEndAtTheirFirstUnescapedQuote) {
    using Pairs = std::vector<std::string>;
    // The semicolon and brace inside the quotes neither end the entry nor open a nested value.
    EXPECT_EQ(ReadWriteSuiteInfo::get_key_value_pairs("a = \"x;{y\"; b = 2;"), (Pairs{"a = \"x;{y\"", "b = 2"}));
    EXPECT_EQ(ReadWriteSuiteInfo::get_key_value_pairs(R"(a = "say \"hi\"; now"; b = 1;)"),
              (Pairs{R"(a = "say \"hi\"; now")", "b = 1"}));
    // The last two backslashes form an escaped backslash, so the quote after them is a real
    // closing quote. Checking just the one character before a quote would miss this and swallow
    // the next entry.
    EXPECT_EQ(ReadWriteSuiteInfo::get_key_value_pairs(R"(a = "C:\\dir\\"; b = 1;)"),
              (Pairs{R"(a = "C:\\dir\\")", "b = 1"}));
    EXPECT_EQ(ReadWriteSuiteInfo::get_key_value_pairs("a = {b = 1;}; c = 2;"), (Pairs{"a = {b = 1;}", "c = 2"}));
    // An escaped brace does not close the nested value, so no entry ends.
    EXPECT_EQ(ReadWriteSuiteInfo::get_key_value_pairs("a = {b = \\}; c = 1;"), Pairs{});
    // An entry is complete at its semicolon; text after the last one is dropped here without an
    // error.
    EXPECT_EQ(ReadWriteSuiteInfo::get_key_value_pairs("a = 1; trailing"), Pairs{"a = 1"});
    // The braces balance in number, but one closes before any has opened, so counting the totals
    // would not be enough.
    EXPECT_THROW(ReadWriteSuiteInfo::get_key_value_pairs("a = }; b = {;"), std::runtime_error);
}

// Files as the engine writes them: every top-level entry is read with its raw value and survives a write
// and a second read unchanged.
TEST(SuiteInfoReader, EngineFilesKeepEveryEntryThroughAReadAndWrite) {
    // A file's text and the entries expected from it, in file order and with raw values.
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::vector<Case> cases = {
        {R"({description = "Run \"setup\"; then login"; version = 3; })",
         {{"description", R"("Run \"setup\"; then login")"}, {"version", "3"}}},
        {R"({path = "C:\\Suites\\"; name = "a \\\"b\\\" c"; last = 1; })",
         {{"path", R"("C:\\Suites\\")"}, {"name", R"("a \\\"b\\\" c")"}, {"last", "1"}}},
        {"{note = \"{ not nested; (nor this\"; braces = \"}\"; version = 2; }",
         {{"note", "\"{ not nested; (nor this\""}, {"braces", "\"}\""}, {"version", "2"}}},
        {"{outer = {inner = {label = \"x; }\"; }; n = 1; }; tail = (\"a;b\", {k = v; }); }",
         {{"outer", "{inner = {label = \"x; }\"; }; n = 1; }"}, {"tail", "(\"a;b\", {k = v; })"}}},
        {"{\n\tkey=\"v;1\";\n\tother\t=\t\"w\"  ;\r\n  \"quoted key\" = 5 ;\n}",
         {{"key", "\"v;1\""}, {"other", "\"w\""}, {"\"quoted key\"", "5"}}},
        // Escapes outside strings: an escaped space ending a value and an escaped "=" in a key stay theirs.
        {R"({odd = a\ ; key\=part = \ ; last = 1; })", {{"odd", R"(a\ )"}, {R"(key\=part)", R"(\ )"}, {"last", "1"}}},
        {"{helperSuitesInfo = ({filePath = \"../A \\\"1\\\".suite\"; }, {filePath = \"B,}.suite\"; }); version = 7; }",
         {{"helperSuitesInfo", "({filePath = \"../A \\\"1\\\".suite\"; }, {filePath = \"B,}.suite\"; })"},
          {"version", "7"}}},
    };
    const TempDir dir;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        const SuiteInfoDict dict = read_text(dir, each.text);
        EXPECT_EQ((std::vector<std::pair<std::string, std::string>>(dict.begin(), dict.end())), each.entries);
        // The copy must read back equal, so the writer has to emit values exactly as stored.
        // Escaping them once more would change the quoted ones.
        ReadWriteSuiteInfo::write_to_file(dict, dir.path() / "Copy");
        EXPECT_EQ(ReadWriteSuiteInfo(dir.path() / "Copy").get_suite_info_dict(), dict);
    }
    // The dictionary holds raw text, while the modifier returns plain paths: the escaped quotes
    // around 1 are unescaped here, and the comma and brace in "B,}.suite" do not split the list.
    const SuiteInfoModifier modifier(read_text(dir, cases.back().text));
    EXPECT_EQ(modifier.get_helper_suites(), (std::vector<std::string>{"../A \"1\".suite", "B,}.suite"}));
}

TEST(SuiteInfoReader, BrokenFilesFailWithTheDocumentedText) {
    const TempDir dir;
    // The same message is expected for all the malformed texts below, and it names the file's
    // path, not the place of the error.
    const std::string parse_failure = "Unable to parse the QTE suite information: " +
                                      (dir.path() / "SuiteInfo").string();
    // Includes texts close to valid ones: "{a = 1}" lacks the closing semicolon, "a = 1;" lacks
    // the outer braces, and "}a = 1;{" has both braces in the wrong order. An object without
    // entries is refused too, so a successful read never means an empty file.
    const char* const broken[] = {
        "{}",
        "  \n\t ",
        "{a = 1}",
        "a = 1;",
        "{a = 1;",
        "{a = 1; }}",
        "{a = 1; } }",
        "{noequals; }",
        "{a = {b = 1; }",
        "}a = 1;{",
        "{\"; }",
        "{;;;}",
        "{{{{",
        "}",
        "{",
    };
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        try {
            read_text(dir, text);
            ADD_FAILURE() << "accepted";
        } catch (const UnableToLoadSuiteInfoException& error) {
            EXPECT_EQ(error.what(), parse_failure);
        }
    }
    try {
        // A missing file raises the same exception type as a malformed one, so the message is what
        // tells them apart.
        ReadWriteSuiteInfo(dir.path() / "missing").get_suite_info_dict();
        ADD_FAILURE() << "accepted";
    } catch (const UnableToLoadSuiteInfoException& error) {
        EXPECT_EQ(error.what(),
                  "The QTE suite information file: " + (dir.path() / "missing").string() + " does not exist");
    }
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte, so the text is
    // refused for its encoding.
    EXPECT_THROW(read_text(dir, "{a = \"\xC3\x28\"; }"), platform::text::Utf8Error);
}

// Every truncation and many random single-byte changes of a real file either read or fail cleanly.
TEST(SuiteInfoReader, MangledFilesNeverCrash) {
    const TempDir dir;
    std::vector<std::string> inputs;
    // Length 0 gives the empty text, which sends the reader to its file; that was never written
    // here, so this input ends in the missing-file exception.
    for (std::size_t length = 0; length <= SAMPLE.size(); ++length) inputs.push_back(SAMPLE.substr(0, length));
    // The fixed seed makes a failure repeatable: mt19937 yields the same sequence for it on each
    // run.
    std::mt19937 random(20240501);
    const std::string structural = "{}();=\"\\\r\n ,";
    for (int i = 0; i < 500; ++i) {
        std::string mangled = SAMPLE;
        // Up to three bytes change per input, as the same position may be drawn twice or a byte
        // replaced by itself. The replacements are characters with a meaning in the format, which
        // upset the parser more than random letters would.
        for (int k = 0; k < 3; ++k) {
            mangled[random() % mangled.size()] = structural[random() % structural.size()];
        }
        inputs.push_back(mangled);
    }
    const ReadWriteSuiteInfo reader(dir.path() / "SuiteInfo");
    for (const std::string& input : inputs) {
        try {
            const SuiteInfoDict dict = reader.get_suite_info_dict(input);
            // If the reader accepts a text, it must have found at least one entry. The list parser
            // is then run on the possibly damaged values, and an exception of a type not caught
            // below fails the test.
            EXPECT_FALSE(dict.empty());
            const SuiteInfoModifier modifier(dict);
            modifier.get_helper_suites();
        } catch (const std::runtime_error&) {
            // UnableToLoadSuiteInfoException, Utf8Error, or a help-suite list's own parse error.
        } catch (const std::out_of_range&) {
            // A help-suite entry without filePath.
        }
    }
}

TEST(SuiteInfoWriter, RoundTripKeepsEveryKeyAndValueOnOneLineWithBom) {
    const TempDir dir;
    const SuiteInfoDict dict = read_text(dir, SAMPLE);
    ReadWriteSuiteInfo::write_to_file(dict, dir.path() / "Copy");
    const std::string written = read_file(dir.path() / "Copy");
    EXPECT_EQ(written.substr(0, 3), BOM);
    // The repeated version is written once, with its last value and in its first position. Entries
    // are separated by a single space, whatever line breaks stood between them in the source.
    EXPECT_TRUE(written.starts_with(BOM + "{name = \"Login; {tests}\"; version = 4; settings = {"));
    EXPECT_TRUE(written.ends_with("tags = (one, two); }"));
    EXPECT_EQ(ReadWriteSuiteInfo(dir.path() / "Copy").get_suite_info_dict(), dict);
    // New content goes first to a sibling file with ".writing" added to the name; after a
    // successful write it must be gone.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Copy.writing"));
}

TEST(SuiteInfoWriter, AFailedWriteLeavesTheOldFileWhole) {
    const TempDir dir;
    write_file(dir.path() / "SuiteInfo", "{a = 1; }");
    // A directory with something in it occupies the name of the intermediate file. It can be
    // neither opened as a file nor removed by a plain remove, so the write fails before it reaches
    // the old SuiteInfo.
    std::filesystem::create_directory(dir.path() / "SuiteInfo.writing");
    write_file(dir.path() / "SuiteInfo.writing" / "blocker", "");
    EXPECT_THROW(ReadWriteSuiteInfo::write_to_file({{"b", "2"}}, dir.path() / "SuiteInfo"), std::exception);
    EXPECT_EQ(read_file(dir.path() / "SuiteInfo"), "{a = 1; }");
}

// A link where the file goes, or where its new content is first written, never carries the write elsewhere.
TEST(SuiteInfoWriter, NeverWritesThroughALink) {
    // The two places are treated differently: a link at the destination makes the write fail,
    // while one at the intermediate name does not stop it, and the content ends up in the real
    // SuiteInfo.
    const struct {
        const char* link;
        bool refused;
    } cases[] = {{"SuiteInfo", true}, {"SuiteInfo.writing", false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.link);
        const TempDir dir;
        const TempDir outside;
        write_file(dir.path() / "SuiteInfo", "{a = 1; }");
        write_file(outside.path() / "target", "{elsewhere = 1; }");
        // Clears the name for the link, since create_symlink fails on an existing one. For
        // "SuiteInfo.writing" there is nothing to remove, which is not an error.
        std::filesystem::remove(dir.path() / each.link);
        std::filesystem::create_symlink(outside.path() / "target", dir.path() / each.link);
        if (each.refused) {
            EXPECT_THROW(ReadWriteSuiteInfo::write_to_file({{"b", "2"}}, dir.path() / "SuiteInfo"),
                         AssetManagerException);
        } else {
            ReadWriteSuiteInfo::write_to_file({{"b", "2"}}, dir.path() / "SuiteInfo");
            EXPECT_EQ(read_file(dir.path() / "SuiteInfo"), BOM + "{b = 2; }");
        }
        // Checked in both cases, because a write following the link would have changed this file
        // even if an exception came afterwards.
        EXPECT_EQ(read_file(outside.path() / "target"), "{elsewhere = 1; }");
    }
}

TEST(HelpSuites, ReadTheEnabledPathsInFileOrder) {
    SuiteInfoDict dict;
    dict["helperSuitesInfo"] =
        "({filePath = \"../A.suite\"; }, {filePath = \"B.suite\"; disabled = 1; }, "
        "{filePath = \"C.suite\"; disabled = 0; }, {filePath = \"D.suite\"; disabled = \"1\"; })";
    dict["helpedSuitesInfo"] = "()";
    const SuiteInfoModifier modifier(dict);
    // Just the bare value 1 disables a suite, so B.suite is left out. C.suite with 0 stays, and so
    // does D.suite, whose "1" is quoted and is compared with its quotes.
    EXPECT_EQ(modifier.get_helper_suites(), (std::vector<std::string>{"../A.suite", "C.suite", "D.suite"}));
    EXPECT_EQ(modifier.get_helped_suites(), std::vector<std::string>{});

    // The path is looked up even in an entry that has nothing else of use, and its absence
    // surfaces as std::out_of_range rather than as a SuiteInfo exception.
    EXPECT_THROW(SuiteInfoModifier::_parse_help_suites("({disabled = 0; })"), std::out_of_range);
    try {
        // A missing list differs from an empty one: "()" gives no suites, whereas an absent key
        // raises an exception that says which list was wanted.
        SuiteInfoModifier(SuiteInfoDict{{"a", "1"}}).get_helped_suites();
        ADD_FAILURE() << "accepted";
    } catch (const UnableToLoadSuiteInfoException& error) {
        EXPECT_STREQ(error.what(), "Unable to read helped suites from SuiteInfo");
    }
    EXPECT_THROW(SuiteInfoModifier(SuiteInfoDict{{"a", "1"}}).get_helper_suites(), UnableToLoadSuiteInfoException);
}

TEST(HelpSuites, RewritingReplacesBothListsInPlace) {
    const TempDir dir;
    SuiteInfoModifier modifier(read_text(dir, SAMPLE));
    // Takes the file to write, then the helper paths and the helped paths. Both lists are replaced
    // as a whole, so the disabled Old.suite from the sample disappears.
    modifier.update_help_suite_paths(dir.path() / "SuiteInfo", {"C:\\assets\\Helper.suite", "/abs/Other.suite"}, {});

    const SuiteInfoDict reread = ReadWriteSuiteInfo(dir.path() / "SuiteInfo").get_suite_info_dict();
    // Index 3 is the key's place in the sample, after name, version and settings, so replacing a
    // value must not move its key to the end.
    EXPECT_EQ(std::next(reread.begin(), 3)->first, "helperSuitesInfo");
    // Backslashes in the given path are written as forward slashes, so "C:\assets\Helper.suite" is
    // stored as "C:/assets/Helper.suite".
    EXPECT_EQ(reread.at("helperSuitesInfo"),
              "({filePath = \"C:/assets/Helper.suite\"; }, {filePath = \"/abs/Other.suite\"; })");
    // The sample has no such key; the update adds it, with "()" for the empty list.
    EXPECT_EQ(reread.at("helpedSuitesInfo"), "()");
    EXPECT_EQ(SuiteInfoModifier(reread).get_helper_suites(),
              (std::vector<std::string>{"C:/assets/Helper.suite", "/abs/Other.suite"}));
}

TEST(HelpSuites, PathsKeepQuotesAndBackslashesThroughARewrite) {
    struct Case {
        const char* written;  // the value as the engine writes it
        const char* path;     // the path it stands for
    };
    // A backslash before an ordinary letter stands for itself, while a doubled one stands for a
    // single backslash, so the second and third spellings give the same path.
    const Case cases[] = {
        {R"("Old \"quoted\".suite")", R"(Old "quoted".suite)"},
        {R"("..\Helper.suite")", R"(..\Helper.suite)"},          // a separator written without an escape
        {R"("..\\Helper.suite")", R"(..\Helper.suite)"},         // the same separator escaped
        {"Helper.suite", "Helper.suite"},                        // a plain word needs no quotes
        {"\xC3\xA9t\xC3\xA9.suite", "\xC3\xA9t\xC3\xA9.suite"},  // unquoted, from a two-byte letter on
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string list = std::string("({filePath = ") + c.written + "; })";
        EXPECT_EQ(SuiteInfoModifier::_parse_help_suites(list), std::vector<std::string>{c.path});

        SuiteInfoModifier modifier(SuiteInfoDict{{"helperSuitesInfo", list}, {"helpedSuitesInfo", "()"}});
        // Changes the dictionary in memory only, so the test writes it out itself. The backslash
        // path must come back with its backslash.
        modifier.replace_help_suite_paths({c.path}, {});
        ReadWriteSuiteInfo::write_to_file(modifier.suite_info_dict, dir.path() / "SuiteInfo");
        const SuiteInfoDict reread = ReadWriteSuiteInfo(dir.path() / "SuiteInfo").get_suite_info_dict();
        EXPECT_EQ(SuiteInfoModifier(reread).get_helper_suites(), std::vector<std::string>{c.path});
        EXPECT_EQ(reread.at("helpedSuitesInfo"), "()");
    }
}

TEST(HelperSuiteNames, AreTheLastComponentsOrNothing) {
    const TempDir dir;
    // A directory without a SuiteInfo is a normal case: the result is an empty list and not an
    // exception.
    EXPECT_EQ(get_helper_suite_names(dir.path()), std::vector<std::string>{});

    write_file(dir.path() / "SuiteInfo",
               "{helperSuitesInfo = ({filePath = \"../A.suite\"; }, {filePath = \"<Suite_Root>/x/B.suite/\"; }); }");
    // A trailing slash does not count as an empty last component, so "B.suite/" still gives
    // "B.suite". The "<Suite_Root>" prefix needs no resolving, as the last component alone is
    // used.
    EXPECT_EQ(get_helper_suite_names(dir.path()), (std::vector<std::string>{"A.suite", "B.suite"}));

    // The capture must exist before the call whose message it is to record.
    const test_support::LogCapture log({"versioned-asset-manager"});
    // The file parses but has no helper list. The modifier would throw for it, yet this lookup
    // returns an empty list and leaves a log message naming the directory.
    write_file(dir.path() / "SuiteInfo", "{name = 1; }");
    EXPECT_EQ(get_helper_suite_names(dir.path()), std::vector<std::string>{});
    EXPECT_TRUE(log.contains("Could not read SuiteInfo in '" + dir.path().string() + "' — no helper suites loaded"));
}

}  // namespace
}  // namespace lumora::asset_manager
