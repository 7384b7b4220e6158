/*
 * Checks the asset manager's record types: which JSON they refuse, how they print, sort, compare
 * and hash, and how an index behaves when it is spooled to disk. Most tests take JSON text through
 * Json::parse and a from_json builder, then compare the record, its to_json dump or the field
 * named by the ValidationError. Index and Changes can also be written straight to a stream, and
 * Index read straight from text, so those paths are held to the same result as the parse-tree
 * path. The spooled index is in turn compared with an Index held in memory, both on good input and
 * on input that fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "lumora/asset_manager/common/asset_models.hpp"
#include "lumora/asset_manager/common/changes.hpp"
#include "lumora/asset_manager/common/constants.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "lumora/asset_manager/common/spooled_index.hpp"
#include "support/common/temp_dir.hpp"

namespace lumora::asset_manager {
namespace {

const char* const ASSET = R"({"name":"Suite","id":"0b3c1d2e-0000-4000-8000-00000000000a"})";
// A complete version record shared by several tests. It is also spliced into the Script case below
// as a nested object, so it must stay valid JSON and a valid version, or that case would fail on
// another field than scripts.
const char* const VERSION =
    R"({"name":"version-1","url":"/v/abc","created":"2024-05-01T10:00:00Z","user":"ann","asset":{"name":"Suite"}})";

// Builds a version whose URL is derived from its name, so "b2" gets "/versions/b2". The parse
// result is dereferenced unchecked, so created must be a well-formed date-time.
Version version(const std::string& asset_name, const std::string& name, const std::string& created) {
    return Version(VersionWithoutAsset(name, "/versions/" + name, *DateTime::parse(created), "ann"),
                   AssetWithoutVersion(asset_name));
}

// One refused input: record picks the builder, json is the text handed to it, and field is the
// exact path the error must report.
struct BadRecord {
    std::string record;
    std::string json;
    std::string field;
};

// Runs the builder registered under the record's name and drops the result, since the caller is
// interested in the exception alone. A name absent from the table makes at() throw
// std::out_of_range, which the caller's ValidationError handler does not catch, so a misspelt case
// fails the test instead of passing.
void build(const std::string& record, const Json& json) {
    static const std::map<std::string, std::function<void(const Json&)>> builders = {
        {"Asset", [](const Json& j) { Asset::from_json(j); }},
        {"Version", [](const Json& j) { Version::from_json(j); }},
        {"Lock", [](const Json& j) { Lock::from_json(j); }},
        {"Index", [](const Json& j) { Index::from_json(j); }},
        {"IndexEntry", [](const Json& j) { IndexEntry::from_json(j); }},
        {"Changes", [](const Json& j) { Changes::from_json(j); }},
        {"Script", [](const Json& j) { Script::from_json(j); }},
        {"VersionDependencyInput", [](const Json& j) { VersionDependencyInput::from_json(j); }},
    };
    builders.at(record)(json);
}

// The expected paths show how errors are located: a nested member is joined with a dot
// (asset.name), a list element carries its zero-based index (entries[1].size), and an element that
// is not an object leaves the part after the dot empty (entries[1].). A root of the wrong type
// gives an empty path, while a wrong element in the added list of Changes is reported as the list
// itself.
TEST(RecordValidation, EachBrokenConstraintNamesItsField) {
    // Each case should break the constraint of the named field first, because one path is
    // compared. For example {"id":null} is reported as name, which is missing, and the date
    // 2024-02-30 has the right shape but is no calendar day. URLs without a leading slash, such as
    // "v/1", are refused where "/v/1" passes.
    const BadRecord cases[] = {
        {"Asset", R"({"name":""})", "name"},
        {"Asset", R"({"id":null})", "name"},
        {"Asset", R"({"name":7})", "name"},
        {"Asset", R"({"name":"a","id":"not-a-uuid"})", "id"},
        {"Asset", R"({"name":"a","is_archived":null})", "is_archived"},
        {"Asset", R"({"name":"a","asset_type":"QTE_SUITE"})", "asset_type"},
        {"Asset", R"({"name":"a","suite_type":"git"})", "suite_type"},
        {"Asset", R"({"name":"a","space_id":null})", "space_id"},
        {"Asset", R"({"name":"a","latest_version":{"name":"v","url":"v","created":"2024-01-01T00:00:00","user":"u"}})",
         "latest_version.url"},
        {"Version", R"({"name":"v","url":"x/y","created":"2024-01-01T00:00:00Z","user":"u","asset":{"name":"a"}})",
         "url"},
        {"Version", R"({"name":"","url":"/x","created":"2024-01-01T00:00:00Z","user":"u","asset":{"name":"a"}})",
         "name"},
        {"Version", R"({"name":"v","url":"/x","created":"2024-02-30T00:00:00Z","user":"u","asset":{"name":"a"}})",
         "created"},
        {"Version", R"({"name":"v","url":"/x","created":"2024-01-01T00:00:00Z","user":"u"})", "asset"},
        {"Version", R"({"name":"v","url":"/x","created":"2024-01-01T00:00:00Z","user":"u","asset":{"name":""}})",
         "asset.name"},
        {"Lock",
         R"({"asset_name":"","user":"u","created":"2024-01-01T00:00:00Z","last_accessed":"2024-01-01T00:00:00Z","expires":"2024-01-01T00:00:00Z"})",
         "asset_name"},
        {"Lock",
         R"({"asset_name":"a","user":"u","created":"2024-01-01T00:00:00Z","last_accessed":"yesterday","expires":"2024-01-01T00:00:00Z"})",
         "last_accessed"},
        {"Index", R"({"asset_name":"a","version_url":"v/1","entries":[]})", "version_url"},
        {"Index", R"({"asset_name":"","version_url":"/v/1","entries":[]})", "asset_name"},
        {"Index", R"({"asset_name":"a","version_url":"/v/1"})", "entries"},
        {"Index", R"({"asset_name":"a","version_url":"/v/1","entries":[{},{"size":"3"}]})", "entries[1].size"},
        {"Index", R"({"asset_name":"a","version_url":"/v/1","entries":[{},[],{}]})", "entries[1]."},
        {"Index", R"({"asset_name":"a","version_url":"/v/1","entries":{"x":{}}})", "entries"},
        {"IndexEntry", R"({"size":1.5})", "size"},
        {"IndexEntry", R"({"size":null})", "size"},
        {"IndexEntry", R"([])", ""},
        {"Changes", R"({"added":[1]})", "added"},
        {"Changes", R"({"deleted":[{"checksum":5}]})", "deleted[0].checksum"},
        {"Script", std::string(R"({"scripts":"a","version":)") + VERSION + "}", "scripts"},
        {"VersionDependencyInput", R"({"depends_on_asset":"a"})", "depends_on_version"},
    };
    for (const BadRecord& bad : cases) {
        SCOPED_TRACE(bad.record + " " + bad.json);
        try {
            build(bad.record, Json::parse(bad.json));
            // Reached when nothing was thrown. ADD_FAILURE records the failure without leaving the
            // test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.field(), bad.field) << error.what();
        }
        // The index read entry by entry from its text fails alike.
        if (bad.record != "Index") continue;
        // The text goes to Index::parse undigested, so this reader has to work out the same path,
        // list index included, without a parse tree to look at.
        try {
            Index::parse(bad.json);
            ADD_FAILURE() << "accepted as text";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.field(), bad.field) << error.what();
        }
    }
}

// The constructors enforce the same constraints as from_json, so a record built in code cannot
// skip them: an empty asset name, a URL without a leading slash and an empty version URL are
// refused.
TEST(RecordValidation, ValuesAreCheckedLikeJson) {
    EXPECT_THROW(AssetWithoutVersion(""), ValidationError);
    EXPECT_THROW(VersionWithoutAsset("v", "relative", *DateTime::parse("2024-01-01T00:00:00Z"), "u"), ValidationError);
    EXPECT_THROW(Index("a", "", {}), ValidationError);
}

// With just a name given, the remaining members take their defaults, and the unknown "colour"
// neither fails the read nor comes back in the output.
TEST(RecordJson, DefaultsApplyAndUnknownMembersAreDropped) {
    const Asset asset = Asset::from_json(Json::parse(R"({"name":"Suite","colour":"blue"})"));
    EXPECT_EQ(asset.id, std::nullopt);
    EXPECT_FALSE(asset.is_archived);
    EXPECT_EQ(asset.asset_type, AssetType::QTE_SUITE);
    EXPECT_EQ(asset.suite_type, SuiteType::ZEV);
    EXPECT_EQ(to_text(asset.space_id), GLOBAL_SPACE_ID);
    EXPECT_EQ(asset.latest_version, std::nullopt);
    // Comparing the dumped text rather than a JSON value pins the order of the members too, and
    // shows that absent optionals are written as null instead of being left out.
    EXPECT_EQ(asset.to_json().dump(),
              R"({"name":"Suite","id":null,"is_archived":false,"asset_type":"QTE Suite","suite_type":"ZEV",)"
              R"("space_id":"910ba100-0000-4000-a000-000000000000","latest_version":null})");

    // No member of an index entry is required: an empty object equals a default-constructed entry,
    // with size 0 and the other members null.
    const IndexEntry empty = IndexEntry::from_json(Json::object());
    EXPECT_EQ(empty, IndexEntry{});
    EXPECT_EQ(empty.to_json().dump(), R"({"local_path":null,"remote_path":null,"size":0,"checksum":null})");
}

TEST(RecordJson, RoundTripsKeepEveryFieldInDeclaredOrder) {
    const std::string index_text =
        R"({"asset_name":"Süite","version_url":"/v/1","entries":[{"local_path":"a/ü.txt",)"
        R"("remote_path":"/v/1/files/a/ü.txt","size":3,"checksum":"a9993e364706816aba3e25717850c26c9cd0d89d"}]})";
    EXPECT_EQ(Index::from_json(Json::parse(index_text)).to_json().dump(), index_text);
    const Index index = Index::parse(index_text);
    EXPECT_EQ(index, Index::from_json(Json::parse(index_text)));
    // Collects what the streaming writer produces, so it can be compared with the dump of the tree
    // built by to_json.
    const auto written = [](const Index& written_index) {
        std::ostringstream out;
        written_index.write_json(out);
        return out.str();
    };
    EXPECT_EQ(written(index), index_text);
    const Index empty("a", "/v/1", {});
    EXPECT_EQ(written(empty), empty.to_json().dump());
    // Covers the characters a JSON string has to escape (quote, backslash, newline, a control
    // character) next to one that stays as it is. The slash after \x01 also ends the hex escape in
    // the C++ literal. A size of -1 is accepted by the constructor and written unchanged.
    const Index odd("a", "/v/1", {IndexEntry{}, IndexEntry{"q\"\\\n\x01/ü", std::nullopt, -1, "c"}});
    EXPECT_EQ(written(odd), odd.to_json().dump());
    // Members in any order, a repeated one counting as the last, as a parse tree would take them.
    const std::string reordered = R"({"entries":[{"size":1}],"version_url":"/v/2","asset_name":"b","entries":[{},{}]})";
    // The second entries list replaces the first, so the result holds two default entries and not
    // the one of size 1. The name and URL arriving after a list must not matter either.
    EXPECT_EQ(Index::parse(reordered), Index::from_json(Json::parse(reordered)));

    const Version parsed = Version::from_json(Json::parse(VERSION));
    EXPECT_EQ(Version::from_json(parsed.to_json()), parsed);
    // The id is the last part of the URL: "/v/abc" gives "abc". The relative path is the same URL
    // without its leading slash, in the platform's preferred separators, hence make_preferred on
    // the expected side.
    EXPECT_EQ(parsed.id(), "abc");
    EXPECT_EQ(parsed.relative_path(), std::filesystem::path("v/abc").make_preferred());
    EXPECT_EQ(to_string(parsed), "Version<Suite:version-1>");
    // The cast picks the to_string of the base type, which leaves out the asset name.
    EXPECT_EQ(to_string(static_cast<const VersionWithoutAsset&>(parsed)), "VersionWithoutAsset<version-1>");

    // Filled by position: a list of plain paths followed by two lists of index entries.
    const Changes changes{{"new.txt"},
                          {IndexEntry{"gone", std::nullopt, 0, std::nullopt}},
                          {IndexEntry{"x", std::nullopt, 4, std::nullopt}}};
    EXPECT_EQ(Changes::from_json(changes.to_json()), changes);
    // Written as a stream, the same bytes, an empty change set and odd texts included.
    const Changes odd_changes{{"a\"b", "ü\n"}, {}, {IndexEntry{"q\\", "/v/1/files/q", 2, "c"}, IndexEntry{}}};
    // The default-constructed change set is included because empty lists are where a hand-written
    // stream writer can easily differ from the tree's dump, for example in its commas and
    // brackets.
    for (const Changes& each : {changes, odd_changes, Changes{}}) {
        std::ostringstream written;
        each.write_json(written);
        EXPECT_EQ(written.str(), each.to_json().dump());
    }
    EXPECT_EQ(Asset::from_json(Json::parse(ASSET)).to_json()["id"], "0b3c1d2e-0000-4000-8000-00000000000a");
}

// Drains a reader from the first entry until next() returns an empty optional, moving out the
// entry half of each pair. The index is taken by reference and must live as long as the reader; a
// temporary passed by a caller does, since it lasts to the end of the full expression.
std::vector<IndexEntry> entries_of(const SpooledIndex& spooled) {
    std::vector<IndexEntry> entries;
    SpooledIndex::Reader reader(spooled);
    while (auto next = reader.next()) entries.push_back(std::move(next->second));
    return entries;
}

// An index spooled to disk one entry at a time reads back and writes as the index read whole; text that ends
// mid-list or breaks an entry late fails as Index::parse fails; no spool file outlives its index.
TEST(SpooledIndex, ReadsBackAsTheWholeIndexAndFailsAlike) {
    Index whole("Suite", "/v/1", {});
    // Sizes and paths follow the counter, so a lost or swapped entry shows up in the comparison: i
    // = 10 gives "d3/f10" with size 10 and no checksum, i = 11 gives "d4/f11" with a checksum of
    // forty letters.
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        whole.entries.push_back(IndexEntry{path, "/v/1/files/" + path, i,
                                           i % 2 ? std::optional<std::string>(std::string(40, 'a')) : std::nullopt});
    }
    // Placed after the 3000 generated entries, so the ignore rules must be found however late they
    // come. With the default entry that follows, the list has 3002 entries.
    whole.entries.push_back(IndexEntry{".zevignore", "/v/1/files/.zevignore", 5, std::nullopt});
    whole.entries.push_back(IndexEntry{});
    std::ostringstream text;
    whole.write_json(text);
    const test_support::TempDir spool;
    // The input stream is local and gone once the index is returned, so reading entries later has
    // to work from what was spooled, not from the stream.
    const auto spooled_from = [&](const std::string& json) {
        std::istringstream in(json);
        return SpooledIndex(in, spool.path());
    };
    {
        // The inner scope ends the life of this index before the directory is checked for
        // leftovers below; without it the spool could still be there.
        const SpooledIndex spooled = spooled_from(text.str());
        EXPECT_EQ(spooled.asset_name(), "Suite");
        EXPECT_EQ(spooled.version_url(), "/v/1");
        EXPECT_EQ(spooled.size(), whole.entries.size());
        EXPECT_EQ(spooled.ignore_rules_entry(), whole.get_ignore_rules_entry());
        EXPECT_EQ(entries_of(spooled), whole.entries);
        std::ostringstream written;
        spooled.write_json(written);
        EXPECT_EQ(written.str(), text.str());
        const std::string reordered =
            R"({"entries":[{"size":1}],"version_url":"/v/2","asset_name":"b","entries":[{},{}]})";
        // The first entries list has to be discarded when the second arrives, even though it was
        // read before the repetition could be known.
        EXPECT_EQ(entries_of(spooled_from(reordered)), Index::parse(reordered).entries);
    }
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));

    Json broken = whole.to_json();
    // A string where a number belongs, at index 2500, behind 2500 valid entries. The failure thus
    // comes when much of the list has already been read, and the error must still name the right
    // index.
    broken["entries"][2500]["size"] = "3";
    const struct {
        std::string name;
        std::string text;
        std::string field;  // none: the text is not JSON
    } failures[] = {
        {"ends mid-list", text.str().substr(0, text.str().size() / 2), ""},
        {"entry broken late", broken.dump(), "entries[2500].size"},
        {"no version URL", R"({"asset_name":"a","entries":[{}]})", "version_url"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // Two kinds of failure are possible. Broken JSON raises the parser's own error and is
        // accepted just for the case with an empty field; a well-formed text with a bad or missing
        // member raises ValidationError and must name that member.
        try {
            spooled_from(failure.text);
            ADD_FAILURE() << "accepted";
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.field(), failure.field) << error.what();
        } catch (const Json::parse_error& error) {
            EXPECT_EQ(failure.field, "") << error.what();
        }
        EXPECT_THROW(Index::parse(failure.text), std::exception);
        // When a constructor throws, the object's own destructor does not run, so the spool's
        // removal cannot depend on it. The check is made after each case, as the directory is
        // shared between them.
        EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
    }
}

// The asset name decides first: a1 and a2 precede b1 and b2 although both A versions were created
// later. Within one asset the earlier creation comes first, so a1 of 1 February precedes a2 of 1
// March.
TEST(RecordOrdering, VersionsSortByAssetNameThenCreation) {
    std::vector<Version> versions = {
        version("B", "b2", "2024-01-02T00:00:00Z"), version("A", "a2", "2024-03-01T00:00:00Z"),
        version("B", "b1", "2024-01-01T00:00:00Z"), version("A", "a1", "2024-02-01T10:00:00+09:00")};
    std::sort(versions.begin(), versions.end());
    std::vector<std::string> names;
    for (const Version& v : versions) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));

    std::vector<IndexEntry> entries = {IndexEntry{"b", std::nullopt, 0, std::nullopt},
                                       IndexEntry{"a", std::nullopt, 0, std::nullopt}};
    // The two entries differ in their local path alone, so this shows that the path takes part in
    // their order.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(to_string(entries.front()), "IndexEntry<a>");
    EXPECT_LT(AssetWithoutVersion("A"), AssetWithoutVersion("B"));
}

TEST(RecordEquality, EqualRecordsHashAlikeAndAnyFieldDiffers) {
    const Version a = Version::from_json(Json::parse(VERSION));
    Version b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Version>{}(a), std::hash<Version>{}(b));
    // The change is made in the nested asset, so both equality and the hash must reach into it.
    // Different hashes are not required of unequal values in general, but they are expected for
    // this pair.
    b.asset.is_archived = true;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Version>{}(a), std::hash<Version>{}(b));

    // The same instant written in two offsets is the same date-time.
    Json shifted = Json::parse(VERSION);
    // 12:00 at +02:00 is 10:00 UTC, the instant in VERSION, so dates must be compared as instants
    // and not as text.
    shifted["created"] = "2024-05-01T12:00:00+02:00";
    EXPECT_EQ(Version::from_json(shifted), a);

    const Index index("a", "/v/1", {IndexEntry{"x", std::nullopt, 1, std::nullopt}});
    // The second index is built separately, so equal hashes must come from the contents, the
    // entries included, and not from the object's identity.
    EXPECT_EQ(std::hash<Index>{}(index),
              std::hash<Index>{}(Index("a", "/v/1", {IndexEntry{"x", std::nullopt, 1, std::nullopt}})));
}

// Nothing prevents two entries with the same path. Lookup then returns the earlier one, here size
// 1 and not 2, and a path that is absent gives an empty optional. The ignore rules are the entry
// whose path is ".zevignore".
TEST(IndexLookup, FirstEntryOfAPathOrNone) {
    const Index index("a", "/v/1",
                      {IndexEntry{"x", std::nullopt, 1, std::nullopt}, IndexEntry{"x", std::nullopt, 2, std::nullopt},
                       IndexEntry{".zevignore", std::nullopt, 3, std::nullopt}});
    EXPECT_EQ(index.get_entry("x")->size, 1);
    EXPECT_EQ(index.find_entry("x")->size, 1);
    EXPECT_EQ(index.get_entry("y"), std::nullopt);
    EXPECT_EQ(index.get_ignore_rules_entry()->size, 3);
}

}  // namespace
}  // namespace lumora::asset_manager
