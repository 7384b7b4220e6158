#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Process-wide list of secret values (tokens, client secrets, git passwords) that no log output may show.
// Every sink of ours passes its formatted record through redact() before writing it.
namespace platform::log {

inline constexpr std::string_view REDACTED = "******";

// Values shorter than 4 characters are ignored: masking them would shred ordinary text.
void register_secret(std::string_view secret);
void unregister_secret(std::string_view secret);
std::string redact(std::string text);
// How many distinct values every record is scanned for.
std::size_t registered_secret_count();

// Registers a secret for the lifetime of the object (e.g. a git password used by one command).
class ScopedSecret {
public:
    explicit ScopedSecret(std::string secret);
    ~ScopedSecret();
    ScopedSecret(const ScopedSecret&) = delete;
    ScopedSecret& operator=(const ScopedSecret&) = delete;

private:
    std::string secret_;
};

}  // namespace platform::log
