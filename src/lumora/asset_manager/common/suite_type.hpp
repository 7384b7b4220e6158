#pragma once
#include <optional>
#include <string_view>

namespace lumora::asset_manager {

// Where a suite comes from: a git repository or the asset server.
enum class SuiteType {
    GIT,  // "GIT"
    ZEV,  // "ZEV"
};

std::string_view to_text(SuiteType type);

// The member whose text value is `text` exactly, or none.
std::optional<SuiteType> suite_type_from_text(std::string_view text);

}  // namespace lumora::asset_manager
