#pragma once
#include <optional>
#include <string>

#include "lumora/asset_manager/common/validation.hpp"

namespace lumora::asset_manager {

// The problem-details body that the asset server sends with an error status.
struct Problem {
    // The error code, such as "error/asset/not_found"; selects the exception class.
    std::optional<std::string> type_;
    std::optional<std::string> title;
    // Becomes the exception's message.
    std::string detail;
    std::int64_t status = 400;

    // Members it does not list are ignored, missing ones take their defaults; a member of the wrong type,
    // or null for "detail" or "status", throws ValidationError.
    static Problem from_json(const Json& json);
};

}  // namespace lumora::asset_manager
