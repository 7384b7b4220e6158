#pragma once
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace lumora::asset_manager {

// The version that a save creates and that publishing publishes unless told otherwise.
inline constexpr std::string_view UNPUBLISHED_VERSION_NAME = "__UNPUBLISHED__";
inline constexpr std::string_view DEFAULT_FIRST_VERSION_NAME = "version-1";
// The shared space: default space of assets, listings and asset creation.
inline constexpr std::string_view GLOBAL_SPACE_ID = "910ba100-0000-4000-a000-000000000000";
// The asset client's logger.
inline constexpr std::string_view SERVICE_NAME = "versioned-asset-manager";

// GLOBAL_SPACE_ID as a UUID value.
boost::uuids::uuid global_space_uuid();

}  // namespace lumora::asset_manager
