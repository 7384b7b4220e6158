#include <gtest/gtest.h>

#include "lumora/run_agent/common/child_environment.hpp"

namespace {
using namespace lumora::run_agent;

TEST(AdjustSubprocessEnvironment, RestoresTheOriginalLibraryPath) {
    Environment with_orig{{"LD_LIBRARY_PATH", "/bundle/lib"}, {"LD_LIBRARY_PATH_ORIG", "/usr/local/lib"}, {"A", "1"}};
    adjust_subprocess_environment(with_orig);
    EXPECT_EQ(with_orig.at("LD_LIBRARY_PATH"), "/usr/local/lib");
    Environment without{{"LD_LIBRARY_PATH", "/bundle/lib"}, {"A", "1"}};
    adjust_subprocess_environment(without);
    EXPECT_EQ(without, (Environment{{"A", "1"}}));
}

TEST(AdjustSubprocessEnvironment, LeavesTheAgentsOwnSecretsOutAndKeepsTheChildsVariables) {
    Environment env{{"ZAT_QTE_CLIENT_SECRET", "s1"},
                    {"KC_ADMIN_PASSWORD", "s2"},
                    {"SUT_CLIENT_SECRET", "s3"},
                    {"KEYCLOAK_PRIVATE_KEY", "s4"},
                    {"ZAT_QTE_CLIENT_ID", "agent"},
                    {"DB_PASSWORD", "engine's own"},
                    {"PATH", "/usr/bin"}};
    adjust_subprocess_environment(env);
    EXPECT_EQ(env,
              (Environment{{"ZAT_QTE_CLIENT_ID", "agent"}, {"DB_PASSWORD", "engine's own"}, {"PATH", "/usr/bin"}}));
}

}  // namespace
