#pragma once
#include <windows.h>

namespace platform::files::windows {

// Security attributes that give full control to SYSTEM, Administrators and the account this process runs as,
// and nobody else; protected from the entries of the parent folder.
class PrivateSecurity {
public:
    enum class Scope { object_only, passed_on };
    // `passed_on`: files and folders later created inside a folder made with it inherit the same entries.
    explicit PrivateSecurity(Scope scope);
    ~PrivateSecurity();
    PrivateSecurity(const PrivateSecurity&) = delete;
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace platform::files::windows
