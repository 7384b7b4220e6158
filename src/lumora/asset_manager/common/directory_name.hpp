#pragma once
#include <string_view>

namespace lumora::asset_manager {

// Whether `name` can name a folder on every platform: none of < > : " / \ | ? * or control characters,
// not a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, compared exactly), and not ending in a
// space or a dot.
bool is_legal_directory_name(std::string_view name);

// Whether `name`, joined to a folder, names an entry directly inside it: not empty, "." or "..", and
// without separators ("/" or "\") or a drive.
bool is_plain_folder_entry_name(std::string_view name);

}  // namespace lumora::asset_manager
