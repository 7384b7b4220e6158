/*
 * Works out which client owns a role from the leading part of the role's text.
 */
#include "lumora/iam/auth/roles.hpp"

namespace lumora::iam {

std::string client_id(ClientRole role) {
    const std::string_view text = value(role);
    // Cutting "hosted_ee:ee:view" at its first colon would give "hosted_ee", which is not the
    // provisioner's ID, so these roles are handled first.
    if (text.starts_with("hosted_ee")) return std::string(value(Client::HOSTED_EE_PROVISIONER));
    // "zat:acl:view" gives "zat".
    return std::string(text.substr(0, text.find(':')));
}

}  // namespace lumora::iam
