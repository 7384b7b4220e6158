#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::asset_manager {

// A SuiteInfo file could not be found or read.
class UnableToLoadSuiteInfoException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Top-level keys of a SuiteInfo file to their raw value texts, in order of first appearance.
using SuiteInfoDict = nlohmann::ordered_map<std::string, std::string>;

// Reads and writes the engine's SuiteInfo file: a dictionary in the old-style property-list syntax whose
// top-level values are kept as raw text.
class ReadWriteSuiteInfo {
public:
    explicit ReadWriteSuiteInfo(std::filesystem::path suite_info_path);

    const std::filesystem::path& suite_info_path() const { return suite_info_path_; }

    // The map of the file, or of `text` when one is given (an empty text counts as none).
    // UnableToLoadSuiteInfoException for a missing file or one that does not parse; Utf8Error for a file
    // that is not UTF-8.
    SuiteInfoDict get_suite_info_dict(std::optional<std::string> text = std::nullopt) const;

    // Writes the map in the canonical one-line form, UTF-8 with a byte-order mark. The new content is
    // written beside the file and then moved over it, so a failed write leaves the old file whole.
    // AssetManagerException, writing nothing, when the file is a link.
    static void write_to_file(const SuiteInfoDict& suite_info_dict, const std::filesystem::path& output_path);

    // The top-level entry texts of a dictionary body, each of which ends with ";" outside braces and
    // quoted strings (in which a backslash escapes the next character, so "a \"b\"; c" is one string).
    // std::runtime_error "An error was encountered while reading the SuiteInfo file" for unbalanced braces.
    static std::vector<std::string> get_key_value_pairs(std::string_view dict_string);

    // The map of a dictionary body (the text between its outer braces); a repeated key keeps its first
    // place and takes the later value. std::runtime_error for an entry without "=".
    static SuiteInfoDict parse_dict(std::string_view dict_field);

private:
    std::filesystem::path suite_info_path_;
};

// The view of the two help-suite lists of a SuiteInfo map, and their rewriting.
class SuiteInfoModifier {
public:
    explicit SuiteInfoModifier(SuiteInfoDict suite_info_dict);

    // The enabled paths of helperSuitesInfo / helpedSuitesInfo in file order. UnableToLoadSuiteInfoException
    // when the key is missing; std::out_of_range when an entry has no filePath.
    std::vector<std::string> get_helper_suites() const;
    std::vector<std::string> get_helped_suites() const;

    // Replaces both lists (backslashes turned into "/") and writes the whole map to `new_path`.
    void update_help_suite_paths(const std::filesystem::path& new_path,
                                 const std::vector<std::string>& new_helper_suite_paths,
                                 const std::vector<std::string>& new_helped_suite_paths);

    static std::vector<std::string> _parse_help_suites(std::string_view help_suites_raw);
    static std::vector<std::string> replace_backslash_in_path_list(std::vector<std::string> path_list);
    void replace_help_suite_paths(const std::vector<std::string>& new_helper_suite_paths,
                                  const std::vector<std::string>& new_helped_suite_paths);

    SuiteInfoDict suite_info_dict;
};

// The last path components of the enabled helper suites of the SuiteInfo file in `suite_dir`; empty when
// the file is missing, does not parse or has no helper list.
std::vector<std::string> get_helper_suite_names(const std::filesystem::path& suite_dir);

}  // namespace lumora::asset_manager
