/*
 * Defines the asset client's exceptions as one flat family: each specific class derives directly
 * from a common base, which is a std::runtime_error. A handler for the base therefore catches them
 * all, and one for a specific class has to stand before it. The classes add no data, so type and
 * message are all that a handler gets.
 */
#pragma once
#include <stdexcept>

namespace lumora::asset_manager {

// Base of every failure the asset client reports; also used for failures without a class of their own.
class AssetManagerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Inherits the base's constructors, so each class is built from a message; the final semicolon is
// left to the line that uses the macro.
#define LUMORA_ASSET_MANAGER_EXCEPTION(name) \
    class name : public AssetManagerException { \
    public: \
        using AssetManagerException::AssetManagerException; \
    }

LUMORA_ASSET_MANAGER_EXCEPTION(ConnectionException);
LUMORA_ASSET_MANAGER_EXCEPTION(TimeoutException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetAlreadyExistsException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetDoesNotExistException);
LUMORA_ASSET_MANAGER_EXCEPTION(AuthorizationException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetLockedException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetLockDoesNotExistException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetLockRequiredException);
LUMORA_ASSET_MANAGER_EXCEPTION(VersionDoesNotExistException);
LUMORA_ASSET_MANAGER_EXCEPTION(VersionAlreadyExistsException);
LUMORA_ASSET_MANAGER_EXCEPTION(VersionIsNotLatestException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetDependencyDoesNotExistException);
LUMORA_ASSET_MANAGER_EXCEPTION(VersionDependencyDoesNotExistException);
LUMORA_ASSET_MANAGER_EXCEPTION(IllegalTarException);
LUMORA_ASSET_MANAGER_EXCEPTION(IllegalDependencyException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetArchivedException);
LUMORA_ASSET_MANAGER_EXCEPTION(AssetTypeDoesNotExistException);
LUMORA_ASSET_MANAGER_EXCEPTION(IllegalAssetNameException);
LUMORA_ASSET_MANAGER_EXCEPTION(InvalidUUIDException);
LUMORA_ASSET_MANAGER_EXCEPTION(ResponseDeserializationException);

#undef LUMORA_ASSET_MANAGER_EXCEPTION

}  // namespace lumora::asset_manager
