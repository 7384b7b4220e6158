#include "lumora/run_agent/common/child_environment.hpp"

#include <array>

#include "lumora/run_agent/common/constants.hpp"

namespace lumora::run_agent {
namespace {

// The secrets the agent reads from its own environment: the client secret of its settings and those of
// the identity library's process-wide settings and admin credentials.
constexpr std::array AGENT_SECRETS{
    "ZAT_QTE_CLIENT_SECRET",
    "AI_API_CLIENT_SECRET",
    "EXEC_SERVICE_CLIENT_SECRET",
    "MODELER_CLIENT_SECRET",
    "NOTIFICATIONS_CLIENT_SECRET",
    "SUT_CLIENT_SECRET",
    "TEST_CONFIG_CLIENT_SECRET",
    "INSTALLER_SECRET",
    "KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET",
    "API_CLIENTS_CLIENT_SECRET",
    "KEYCLOAK_PRIVATE_KEY",
    "KC_ADMIN_PASSWORD",
};

void restore_library_path(Environment& env) {
    if constexpr (PLATFORM_NAME != "linux") return;
    if (auto orig = env.find("LD_LIBRARY_PATH_ORIG"); orig != env.end()) {
        env["LD_LIBRARY_PATH"] = orig->second;
    } else {
        env.erase("LD_LIBRARY_PATH");
    }
}

}  // namespace

void adjust_subprocess_environment(Environment& env) {
    for (const char* name : AGENT_SECRETS) env.erase(name);
    restore_library_path(env);
}

}  // namespace lumora::run_agent
