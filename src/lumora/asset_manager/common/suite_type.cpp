/*
 * Converts suite types to text and back; the reverse lookup compares against to_text, so both
 * directions share one spelling.
 */
#include "lumora/asset_manager/common/suite_type.hpp"

namespace lumora::asset_manager {

std::string_view to_text(SuiteType type) { return type == SuiteType::GIT ? "GIT" : "ZEV"; }

std::optional<SuiteType> suite_type_from_text(std::string_view text) {
    for (SuiteType type : {SuiteType::GIT, SuiteType::ZEV}) {
        if (to_text(type) == text) return type;
    }
    return std::nullopt;
}

}  // namespace lumora::asset_manager
