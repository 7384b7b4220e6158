/*
 * Maps asset types to their exchanged text and back; the reverse lookup compares against to_text,
 * so both directions share one set of spellings.
 */
#include "lumora/asset_manager/common/asset_type.hpp"

namespace lumora::asset_manager {

AssetType default_asset_type() { return AssetType::QTE_SUITE; }

std::string_view to_text(AssetType type) { return type == AssetType::GENERIC ? "Generic" : "QTE Suite"; }

std::optional<AssetType> asset_type_from_text(std::string_view text) {
    for (AssetType type : {AssetType::GENERIC, AssetType::QTE_SUITE}) {
        if (to_text(type) == text) return type;
    }
    return std::nullopt;
}

}  // namespace lumora::asset_manager
