/*
 * Builds a Problem from a JSON body; "detail" is read only when present, so its absence leaves an
 * empty message instead of throwing.
 */
#include "lumora/asset_manager/client/problem.hpp"

namespace lumora::asset_manager {

Problem Problem::from_json(const Json& json) {
    const JsonFields fields(json, "Problem");
    Problem problem;
    problem.type_ = fields.optional_text("type");
    problem.title = fields.optional_text("title");
    if (json.contains("detail")) problem.detail = fields.text("detail");
    problem.status = fields.integer("status", 400);
    return problem;
}

}  // namespace lumora::asset_manager
