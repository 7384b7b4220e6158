// A SuiteInfo file as a synchronised suite brings it. Reading refuses what it cannot parse with its own
// errors; an accepted file keeps every entry through a write and a second read, and its helper-suite
// paths survive the rewrite that synchronisation makes of them.
#include <fstream>

#include "lumora/asset_manager/common/suite_info.hpp"
#include "platform/text/utf8.hpp"
#include "support/property.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace am = lumora::asset_manager;

std::optional<am::SuiteInfoDict> read_suite_info(const std::filesystem::path& file) {
    try {
        return am::ReadWriteSuiteInfo(file).get_suite_info_dict();
    } catch (const am::UnableToLoadSuiteInfoException&) {
    } catch (const platform::text::Utf8Error&) {
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> helper_suites(const am::SuiteInfoDict& dict) {
    try {
        return am::SuiteInfoModifier(dict).get_helper_suites();
    } catch (const std::exception&) {
        // No list, or a list entry without filePath or with unbalanced braces: reported to the caller.
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path original = zat_fuzz::scratch_folder() / "SuiteInfo";
    const std::filesystem::path written = zat_fuzz::scratch_folder() / "SuiteInfo.written";
    std::ofstream(original, std::ios::binary | std::ios::trunc) << zat_fuzz::as_text(data, size);

    const std::optional<am::SuiteInfoDict> dict = read_suite_info(original);
    if (!dict) return 0;
    FUZZ_EXPECT(!dict->empty(), "an accepted SuiteInfo has no entries");

    am::ReadWriteSuiteInfo::write_to_file(*dict, written);
    const std::optional<am::SuiteInfoDict> again = read_suite_info(written);
    FUZZ_EXPECT(again.has_value(), "a written SuiteInfo cannot be read back");
    FUZZ_EXPECT(*again == *dict, "an entry changed through a write and a second read");

    const std::optional<std::vector<std::string>> helpers = helper_suites(*dict);
    if (!helpers) return 0;
    am::SuiteInfoModifier modifier(*dict);
    modifier.update_help_suite_paths(written, *helpers, {});
    const std::optional<am::SuiteInfoDict> rewritten = read_suite_info(written);
    FUZZ_EXPECT(rewritten.has_value(), "a SuiteInfo with rewritten helper suites cannot be read back");
    FUZZ_EXPECT(helper_suites(*rewritten) == am::SuiteInfoModifier::replace_backslash_in_path_list(*helpers),
                "helper-suite paths changed through their rewrite");
    return 0;
}
