/*
 * Judges names by their text alone, without looking at the disk, so a name can be checked before
 * anything is created.
 */
#include "lumora/asset_manager/common/directory_name.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace lumora::asset_manager {
namespace {

constexpr std::string_view FORBIDDEN_CHARACTERS = "<>:\"/\\|?*";
constexpr std::array<std::string_view, 22> RESERVED_NAMES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_forbidden(char c) {
    // The cast matters where char is signed: bytes of 128 and above, as in UTF-8 names, would
    // otherwise be negative and count as control characters.
    return static_cast<unsigned char>(c) < 32 || FORBIDDEN_CHARACTERS.find(c) != std::string_view::npos;
}

}  // namespace

bool is_legal_directory_name(std::string_view name) {
    if (std::any_of(name.begin(), name.end(), is_forbidden)) return false;
    if (std::find(RESERVED_NAMES.begin(), RESERVED_NAMES.end(), name) != RESERVED_NAMES.end()) return false;
    // An empty name passes, and testing for it first keeps back() from being called on one.
    return name.empty() || (name.back() != ' ' && name.back() != '.');
}

bool is_plain_folder_entry_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
           !std::filesystem::path(name).has_root_name();
}

}  // namespace lumora::asset_manager
