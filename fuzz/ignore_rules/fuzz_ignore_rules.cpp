// An ignore-rules file as the asset server hands it out, applied to a small asset folder. Reading refuses
// text that is not UTF-8 with Utf8Error only; the rules survive a write and a read; and the files they
// exclude are exactly those that a plain reference matcher, written from the rules alone, excludes.
#include <cwctype>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <fuzzer/FuzzedDataProvider.h>

#include "ignore_rules/reference_glob.hpp"
#include "lumora/asset_manager/common/glob_match.hpp"
#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "platform/text/utf8.hpp"
#include "support/property.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace am = lumora::asset_manager;
namespace fs = std::filesystem;

// An asset folder with what suites hold (results, hidden files, nested suites), names with glob
// characters and non-ASCII letters, links to a folder inside and outside, to a file and to nothing.
const fs::path& asset_folder() {
    static const fs::path folder = [] {
        const fs::path root = zat_fuzz::scratch_folder() / "asset";
        const fs::path outside = zat_fuzz::scratch_folder() / "outside";
        for (const char* file : {"a.txt", ".DS_Store", "Results/r.txt", "Results/sub/deep.txt", "X.suite/Results/x.txt",
                                 "X.suite/.DS_Store", "X.suite/data/d.txt", "a/X.suite/Results/y.txt", "b/c/d/e.txt",
                                 "\xC3\x84 \xC3\xBC/\xC3\x9F.txt", "[x]/q*?.txt", "back\\slash", ".zev/index.json"}) {
            fs::create_directories((root / file).parent_path());
            std::ofstream(root / file) << file;
        }
        fs::create_directories(outside);
        std::ofstream(outside / "secret.txt") << "outside";
        fs::create_directory_symlink("b", root / "link_to_b");
        fs::create_directory_symlink(outside, root / "link_out");
        fs::create_symlink("a.txt", root / "file_link");
        fs::create_symlink("missing", root / "dangling");
        return root;
    }();
    return folder;
}

// Every non-folder entry beneath the asset folder, walked independently of the code under test.
const std::vector<zat_fuzz::ReferencePath>& reference_files() {
    static const std::vector<zat_fuzz::ReferencePath> files = [] {
        std::vector<zat_fuzz::ReferencePath> result;
        for (const auto& entry : fs::recursive_directory_iterator(asset_folder())) {
            if (entry.is_directory() && !entry.is_symlink()) continue;
            zat_fuzz::ReferencePath path;
            fs::path prefix = asset_folder();
            path.real_folder.push_back(true);
            path.folder_when_followed.push_back(true);
            for (const auto& component : entry.path().lexically_relative(asset_folder())) {
                prefix /= component;
                path.components.push_back(
                    platform::text::decode_utf8(component.string(), platform::text::Invalid::escape));
                path.real_folder.push_back(fs::is_directory(fs::symlink_status(prefix)));
                path.folder_when_followed.push_back(fs::is_directory(prefix));
            }
            result.push_back(std::move(path));
        }
        return result;
    }();
    return files;
}

std::string text_of(const zat_fuzz::ReferencePath& path) {
    std::string text;
    for (const auto& component : path.components)
        text += (text.empty() ? "" : "/") + platform::text::encode_utf8(component);
    return text;
}

std::u32string reference_text(const std::string& text, bool case_sensitive) {
    std::u32string code_points = platform::text::decode_utf8(text, platform::text::Invalid::escape);
    if (!case_sensitive) {
        for (char32_t& c : code_points) c = static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(c)));
    }
    return code_points;
}

void check_component_match(const std::string& pattern, const std::string& name) {
    for (const bool case_sensitive : {true, false}) {
        FUZZ_EXPECT(am::match_glob_component(pattern, name, case_sensitive) ==
                        zat_fuzz::reference_component_match(reference_text(pattern, case_sensitive),
                                                            reference_text(name, case_sensitive)),
                    "the glob matcher and the reference disagree on one component");
    }
}

void check_round_trip(const am::IgnoreRules& rules) {
    std::ostringstream out;
    am::write_zev_ignore(rules, out);
    std::istringstream in(out.str());
    const am::IgnoreRules again = am::read_zev_ignore(in);
    // A pattern that begins with "#" reads back as a comment: the format has no way to write it.
    std::set<std::string> expected;
    for (const std::string& pattern : rules.patterns()) {
        if (!pattern.starts_with('#')) expected.insert(pattern);
    }
    FUZZ_EXPECT(again.patterns() == expected, "the rules change through a write and a read");
}

void check_excluded_files(const am::IgnoreRules& rules) {
    std::set<std::string> excluded;
    for (const fs::path& file : rules.get_ignored_files(asset_folder())) {
        excluded.insert(file.lexically_relative(asset_folder()).string());
    }
    std::set<std::string> expected;
    for (const zat_fuzz::ReferencePath& file : reference_files()) {
        for (const std::string& pattern : rules.patterns()) {
            if (zat_fuzz::reference_excludes(pattern, file)) expected.insert(text_of(file));
        }
    }
    FUZZ_EXPECT(excluded == expected, "the excluded files differ from the reference's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string pattern = provider.ConsumeRandomLengthString(64);
    const std::string name = provider.ConsumeRandomLengthString(64);
    check_component_match(pattern, name);

    std::istringstream file(provider.ConsumeRemainingBytesAsString());
    std::optional<am::IgnoreRules> rules;
    try {
        rules = am::read_zev_ignore(file);
    } catch (const platform::text::Utf8Error&) {
        return 0;
    }
    FUZZ_EXPECT(rules->patterns().contains(std::string(am::ZEV_DIR_PATTERN)), "the bookkeeping folder is not ignored");
    check_round_trip(*rules);
    check_excluded_files(*rules);
    return 0;
}
