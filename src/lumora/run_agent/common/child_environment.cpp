#include "lumora/run_agent/common/child_environment.hpp"

#include "lumora/run_agent/common/constants.hpp"

namespace lumora::run_agent {

void adjust_subprocess_environment(Environment& env) {
    if constexpr (PLATFORM_NAME != "linux") return;
    if (auto orig = env.find("LD_LIBRARY_PATH_ORIG"); orig != env.end()) {
        env["LD_LIBRARY_PATH"] = orig->second;
    } else {
        env.erase("LD_LIBRARY_PATH");
    }
}

}  // namespace lumora::run_agent
