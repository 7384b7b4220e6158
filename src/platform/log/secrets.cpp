/*
 * Holds a counted set of secret values and replaces their occurrences in text. Registering and
 * unregistering take the lock exclusively, while masking shares it, so threads can mask at the
 * same time.
 */
#include "platform/log/secrets.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace platform::log {
namespace {

constexpr std::size_t MIN_SECRET_LENGTH = 4;

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, int, std::less<>> counts;  // a secret may be registered by several owners
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void register_secret(std::string_view secret) {
    if (secret.size() < MIN_SECRET_LENGTH) return;
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    ++r.counts[std::string(secret)];
}

void unregister_secret(std::string_view secret) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto it = r.counts.find(secret);
    // The value stays masked until its last owner lets go. A value that was never entered, such as
    // one below the minimum length, is ignored here.
    if (it != r.counts.end() && --it->second <= 0) r.counts.erase(it);
}

std::string redact(std::string text) {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    // Longest first, so that a secret containing another is masked whole.
    std::vector<const std::string*> secrets;
    // The pointers refer to keys inside the map, so the shared lock must be held until masking is
    // done.
    secrets.reserve(r.counts.size());
    for (const auto& [secret, count] : r.counts) secrets.push_back(&secret);
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* secret : secrets) {
        // The search resumes after the inserted mask. Otherwise a secret such as "****" would be
        // found again inside its own replacement without end.
        for (auto pos = text.find(*secret); pos != std::string::npos; pos = text.find(*secret, pos + REDACTED.size())) {
            text.replace(pos, secret->size(), REDACTED);
        }
    }
    return text;
}

std::size_t registered_secret_count() {
    auto& r = registry();
    std::shared_lock lock(r.mutex);
    return r.counts.size();
}

// The parameter has been moved from by now, so the member is what gets registered.
ScopedSecret::ScopedSecret(std::string secret) : secret_(std::move(secret)) { register_secret(secret_); }

ScopedSecret::~ScopedSecret() { unregister_secret(secret_); }

}  // namespace platform::log
