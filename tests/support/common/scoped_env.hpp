#pragma once
#include <optional>
#include <string>

namespace test_support {

// Sets (or, with std::nullopt, unsets) one environment variable and restores its old state at the end.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace test_support
