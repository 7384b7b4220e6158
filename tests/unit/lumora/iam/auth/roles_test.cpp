/*
 * Fixes the role and client vocabularies member by member, since their texts are what tokens and
 * role lists are compared against. The table helper turns an enumeration into rows of name and
 * value, and the tests compare whole tables, so a renamed, reordered, added or removed member
 * fails. The large client role list is checked by its size, its two ends and samples, then by
 * counting the roles per owning client.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "lumora/iam/auth/auth.hpp"

namespace lumora::iam {
namespace {

// "NAME=value" of every member, in declared order.
template <Vocabulary E>
std::vector<std::string> table() {
    std::vector<std::string> rows;
    // Joins the member's name in the code with its text value, so a change to either side alone is
    // noticed.
    for (E member : members<E>()) rows.push_back(std::string(member_name(member)) + "=" + std::string(value(member)));
    return rows;
}

using Rows = std::vector<std::string>;

TEST(RoleVocabulary, SmallVocabulariesHaveTheirMembersInDeclaredOrder) {
    EXPECT_EQ(table<Audience>(), (Rows{"ZAT=zat", "TESSARY=tessary"}));
    EXPECT_EQ(table<UserAssignableRole>(), (Rows{"ZAT_ADMIN=zat:admin", "ZAT_USER=zat:user", "ZAT_VIEWER=zat:viewer",
                                                 "TESSARY_USER=tessary:user", "TESSARY_ADMIN=tessary:admin"}));
    // Repeats three texts of the previous enumeration under other names; the two must stay in
    // step.
    EXPECT_EQ(table<KeycloakRole>(), (Rows{"Admin=zat:admin", "User=zat:user", "Viewer=zat:viewer"}));
    EXPECT_EQ(table<Client>(), (Rows{"TESSARY=tessary", "ZAT=zat", "IAM=iam", "INSTALLER=installer",
                                     "HOSTED_EE_PROVISIONER=hosted_ee:service:provisioner"}));
    EXPECT_EQ(table<ServiceClient>(),
              (Rows{"AGENT_REGISTRAR=zat:service:agent_registrar", "AI_API=zat:service:ai_api",
                    "EXEC_SERVICE=zat:service:execution", "MODELER_SERVICE=zat:service:modeler",
                    "NOTIFICATIONS=zat:service:notifications", "SUT=zat:service:sut",
                    "TEST_CONFIG_SERVICE=zat:service:test_config", "API_CLIENTS_SERVICE=zat:service:api_clients",
                    "PCS_CLIENTS_SERVICE=zat:service:pcs"}));
    EXPECT_EQ(table<UserAgentClients>(), (Rows{"WEB=zat:user_agent:web"}));
    // The three web roles share their texts with the user-assignable ones and carry no realm_role
    // prefix, unlike the other four.
    EXPECT_EQ(table<RealmRole>(),
              (Rows{"API_CLIENT=realm_role:zat:api_client", "ZAT_AGENT=realm_role:zat:zat_agent",
                    "SERVICE_ACCOUNT=realm_role:zat:service_account", "SHARED_ADMIN=realm_role:shared:user_admin",
                    "WEB_VIEWER=zat:viewer", "WEB_USER=zat:user", "WEB_ADMIN=zat:admin"}));
}

TEST(RoleVocabulary, ClientRolesBelongToTheirOwningClients) {
    const auto rows = table<ClientRole>();
    // Agrees with the owner counts further down: 63 + 26 + 6 = 95. A new role needs both places
    // changed.
    ASSERT_EQ(rows.size(), 95u);
    EXPECT_EQ(rows.front(), "ACL_MANAGE=zat:acl:manage");
    EXPECT_EQ(rows.back(), "TESSARY_REQUIREMENT_SOURCE_GROUP_VIEW=tessary:reqt_source_group:view");
    // Members whose names differ from their values.
    for (const char* row :
         {"BYPASS_ACL=zat:acl:override", "CLIENTS_MANAGE=zat:api_clients:manage",
          "EXECUTION_ENV_GENERATE_SECRET=zat:execution_environment:generate_secret",
          "GIT_REPOSITORY_CONNECTION_MANAGE=zat:repository:connection_manage",
          "IAM_SMTP_CREDENTIALS_MANAGE=zat:iam:smtp:credentials:manage", "HOSTED_SUT_DELETE=hosted_ee:sut:delete",
          "TESSARY_REQUIREMENT_SOURCE_GROUP_MANAGE=tessary:reqt_source_group:manage"}) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
    }
    std::map<std::string, int> owners;
    // Counts roles per owner; operator[] starts a new owner at zero.
    for (ClientRole role : members<ClientRole>()) ++owners[client_id(role)];
    EXPECT_EQ(owners, (std::map<std::string, int>{{"zat", 63}, {"tessary", 26}, {"hosted_ee:service:provisioner", 6}}));
    EXPECT_EQ(client_id(ClientRole::ACL_MANAGE), "zat");
    EXPECT_EQ(client_id(ClientRole::TESSARY_CONTEXT_QUERY), "tessary");
    // The owner is not always the first part of the role text: this role belongs to the
    // provisioner client, not to "hosted_ee".
    EXPECT_EQ(client_id(ClientRole::HOSTED_SUT_VIEW), "hosted_ee:service:provisioner");
    // Lookup goes by the value, not by the member name, and an unknown text gives nullopt instead
    // of an exception.
    EXPECT_EQ(from_value<ClientRole>("zat:acl:override"), ClientRole::BYPASS_ACL);
    EXPECT_EQ(from_value<ClientRole>("zat:nothing"), std::nullopt);
}

TEST(RoleVocabulary, TokenVocabulariesRenderAsTheirTextAlone) {
    EXPECT_EQ(to_string(RealmRole::WEB_ADMIN), "zat:admin");
    EXPECT_EQ(to_string(UserAssignableRole::ZAT_ADMIN), "zat:admin");
    // The fmt and stream routes are checked as well as to_string, because each needs its own
    // support for these enumerations.
    EXPECT_EQ(fmt::format("{} {}", ClientRole::SUT_CONNECT, ServiceClient::SUT), "zat:sut:connect zat:service:sut");
    std::ostringstream out;
    out << Audience::TESSARY << ' ' << KeycloakRole::Viewer;
    EXPECT_EQ(out.str(), "tessary zat:viewer");
    // Checked while compiling: these two enumerations must not count as text vocabularies.
    static_assert(!TextVocabulary<Client> && !TextVocabulary<UserAgentClients>);
    EXPECT_STREQ(VERSION, "6.3.331");
}

}  // namespace
}  // namespace lumora::iam
