#pragma once
#include <optional>
#include <string_view>

namespace lumora::asset_manager {

enum class AssetType {
    GENERIC,    // "Generic": a folder of files without special handling
    QTE_SUITE,  // "QTE Suite": a test-engine suite with a SuiteInfo file
};

// The type of a new asset when none is given.
AssetType default_asset_type();

// The exchanged text value ("Generic", "QTE Suite").
std::string_view to_text(AssetType type);

// The member whose text value is `text` exactly, or none.
std::optional<AssetType> asset_type_from_text(std::string_view text);

}  // namespace lumora::asset_manager
