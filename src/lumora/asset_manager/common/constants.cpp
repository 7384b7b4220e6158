/*
 * Parses the text constant once, on the first call, and returns that value afterwards.
 */
#include "lumora/asset_manager/common/constants.hpp"

#include "lumora/asset_manager/common/uuid_text.hpp"

namespace lumora::asset_manager {

boost::uuids::uuid global_space_uuid() {
    static const boost::uuids::uuid uuid = *parse_uuid(GLOBAL_SPACE_ID);
    return uuid;
}

}  // namespace lumora::asset_manager
