/*
 * Builds enumerations and their text tables from single X-macro lists, so that the two cannot
 * drift apart. Each list is expanded twice by the defining macro: once into enumerators and once
 * into the entries of a VocabularyTable specialisation. The function templates reach a table
 * through the enumeration's type, and the concepts keep them away from types without one. Lookups
 * from member to text index the table by the enumerator's number, while lookups from text to
 * member scan it. Nearly everything is constexpr, so duplicate texts within a vocabulary stop the
 * build. To add a member, add one X line to its list.
 */
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

// The role vocabulary that the platform's services share: audiences, identity-server clients, client
// roles, realm roles and the roles an administrator gives users. Each vocabulary is an enumeration whose
// members carry their text, declared once in the tables below; `value` reads the text, `members` lists the
// members in declared order. Members of the vocabularies that stand in tokens and access rules also render
// as their text (to_string, <<, fmt); those of `Client` and `UserAgentClients` are read through `value`.
namespace lumora::iam {

// One row of a vocabulary's table. Both views point at string literals from the macro lists, so
// they stay valid for the whole run and may be handed out without copying.
template <typename E>
struct VocabularyEntry {
    // Equals the row's own index when converted to a number, because the enumeration and the table
    // come from the same list.
    E member;
    // The enumerator's identifier as spelled in the code, such as "ZAT_ADMIN".
    std::string_view name;
    // The text used outside the code, such as "zat:admin". It is the part that must be unique
    // within a table.
    std::string_view value;
};

// Declared but not defined: only the specialisations written by LUMORA_IAM_DEFINE_VOCABULARY have
// contents. For other types, looking up `entries` fails, which is what the concept below tests.
template <typename E>
struct VocabularyTable;

// Satisfied when a table exists for E. A call such as value(3) is therefore rejected as an unmet
// constraint, not as an error deep inside the function body.
template <typename E>
concept Vocabulary = requires {
    VocabularyTable<E>::entries;
};

// The flag is looked up only after Vocabulary holds, so a type without a table yields false here
// instead of an error. It is the second argument of the defining macro.
template <typename E>
concept TextVocabulary = Vocabulary<E> && VocabularyTable<E>::text_form;

// Finds the text in constant time by using the enumerator's number as an index. For
// Audience::TESSARY the number is 1, and entries[1] holds "tessary".
template <Vocabulary E>
constexpr std::string_view value(E member) {
    // Right only while enumerators count from 0 without gaps in table order, so the lists must not
    // give enumerators explicit numbers. The index is not range-checked: a member made by casting
    // an arbitrary integer would read outside the array.
    return VocabularyTable<E>::entries[static_cast<std::size_t>(member)].value;
}

// Gives the identifier, not the text: UserAssignableRole::ZAT_ADMIN yields "ZAT_ADMIN" here and
// "zat:admin" from value. It relies on the same match of number and index.
template <Vocabulary E>
constexpr std::string_view member_name(E member) {
    return VocabularyTable<E>::entries[static_cast<std::size_t>(member)].name;
}

// The array's length is part of the return type and follows the table, so members<Audience>() is a
// std::array of two. E has to be named, as there is no argument to deduce it from.
template <Vocabulary E>
constexpr auto members() {
    constexpr auto& entries = VocabularyTable<E>::entries;
    // The braces zero the elements first, so that none is uninitialised during constant
    // evaluation. The loop then overwrites each one.
    std::array<E, entries.size()> result{};
    for (std::size_t i = 0; i < entries.size(); ++i) result[i] = entries[i].member;
    return result;
}

// The member whose text is `text`, if any.
template <Vocabulary E>
constexpr std::optional<E> from_value(std::string_view text) {
    // A linear scan with exact, case-sensitive comparison: "zat:user" matches and "ZAT:user" does
    // not. Since texts are unique within a table, the first match is the only one. The same text
    // can belong to several vocabularies, so the caller's choice of E decides the result:
    // "zat:user" is ZAT_USER in UserAssignableRole, User in KeycloakRole and WEB_USER in
    // RealmRole.
    for (const auto& entry : VocabularyTable<E>::entries) {
        if (entry.value == text) return entry.member;
    }
    // Unknown text is an ordinary result and not an exception, so callers must handle the empty
    // optional.
    return std::nullopt;
}

// Returns an owned copy, unlike value, which returns a view. Unqualified calls from other
// namespaces find it by argument-dependent lookup, because the enumerations live in this
// namespace.
template <TextVocabulary E>
std::string to_string(E member) {
    return std::string(value(member));
}

// The constraint matters: streaming a Client does not compile, since a scoped enumeration has no
// implicit conversion to a number either. Such members have to go through value explicitly.
template <TextVocabulary E>
std::ostream& operator<<(std::ostream& out, E member) {
    return out << value(member);
}

namespace detail {

// Compares each pair once, at compile time, for the static_assert in the defining macro. It has to
// stand before the macro's first use. Only texts within one table are compared, so vocabularies
// may share texts, as Audience and Client do with "zat".
template <typename Entries>
constexpr bool values_unique(const Entries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Starting at i + 1 keeps an entry from being compared with itself. Three entries give the
        // pairs (0,1), (0,2) and (1,2).
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            if (entries[i].value == entries[j].value) return false;
        }
    }
    return true;
}

}  // namespace detail

// Takes the same three parameters as the entry macro although it uses only the name, because a
// list passes identical arguments to whichever macro it is given as X.
#define LUMORA_IAM_VOCABULARY_MEMBER(E, name, text) name,
// The # operator turns the enumerator into its own string literal, so member_name cannot differ
// from the identifier in the code.
#define LUMORA_IAM_VOCABULARY_ENTRY(E, name, text) VocabularyEntry<E>{E::name, #name, text},
// LIST is the name of a list macro, expanded once per target in the same order, which is what
// makes indexing by enumerator valid. The array's length is deduced from its entries, so a list
// needs at least one. The macro has to be used inside lumora::iam, after the helpers above,
// because it specialises VocabularyTable and calls values_unique.
#define LUMORA_IAM_DEFINE_VOCABULARY(E, TEXT_FORM, LIST) \
    enum class E { LIST(LUMORA_IAM_VOCABULARY_MEMBER, E) }; \
    template <> \
    struct VocabularyTable<E> { \
        static constexpr bool text_form = TEXT_FORM; \
        static constexpr std::array entries{LIST(LUMORA_IAM_VOCABULARY_ENTRY, E)}; \
        static_assert(detail::values_unique(entries), "a value occurs twice in " #E); \
    };

// The intended recipients of tokens.
#define LUMORA_IAM_AUDIENCE(X, E) \
    X(E, ZAT, "zat") \
    X(E, TESSARY, "tessary")
// Expands to an enumeration with ZAT = 0 and TESSARY = 1, and a table with the rows {ZAT, "ZAT",
// "zat"} and {TESSARY, "TESSARY", "tessary"}.
LUMORA_IAM_DEFINE_VOCABULARY(Audience, true, LUMORA_IAM_AUDIENCE)

// The roles an administrator assigns to users.
#define LUMORA_IAM_USER_ASSIGNABLE_ROLE(X, E) \
    X(E, ZAT_ADMIN, "zat:admin") \
    X(E, ZAT_USER, "zat:user") \
    X(E, ZAT_VIEWER, "zat:viewer") \
    X(E, TESSARY_USER, "tessary:user") \
    X(E, TESSARY_ADMIN, "tessary:admin")
LUMORA_IAM_DEFINE_VOCABULARY(UserAssignableRole, true, LUMORA_IAM_USER_ASSIGNABLE_ROLE)

// The older names of the first three user roles.
#define LUMORA_IAM_KEYCLOAK_ROLE(X, E) \
    X(E, Admin, "zat:admin") \
    X(E, User, "zat:user") \
    X(E, Viewer, "zat:viewer")
LUMORA_IAM_DEFINE_VOCABULARY(KeycloakRole, true, LUMORA_IAM_KEYCLOAK_ROLE)

// Identity-server clients that own client roles.
#define LUMORA_IAM_CLIENT(X, E) \
    X(E, TESSARY, "tessary") \
    X(E, ZAT, "zat") \
    X(E, IAM, "iam") \
    X(E, INSTALLER, "installer") \
    X(E, HOSTED_EE_PROVISIONER, "hosted_ee:service:provisioner")
LUMORA_IAM_DEFINE_VOCABULARY(Client, false, LUMORA_IAM_CLIENT)

// Client IDs of the platform's services that act with a service account.
#define LUMORA_IAM_SERVICE_CLIENT(X, E) \
    X(E, AGENT_REGISTRAR, "zat:service:agent_registrar") \
    X(E, AI_API, "zat:service:ai_api") \
    X(E, EXEC_SERVICE, "zat:service:execution") \
    X(E, MODELER_SERVICE, "zat:service:modeler") \
    X(E, NOTIFICATIONS, "zat:service:notifications") \
    X(E, SUT, "zat:service:sut") \
    X(E, TEST_CONFIG_SERVICE, "zat:service:test_config") \
    X(E, API_CLIENTS_SERVICE, "zat:service:api_clients") \
    X(E, PCS_CLIENTS_SERVICE, "zat:service:pcs")
LUMORA_IAM_DEFINE_VOCABULARY(ServiceClient, true, LUMORA_IAM_SERVICE_CLIENT)

// Clients used by end users' programs.
#define LUMORA_IAM_USER_AGENT_CLIENTS(X, E) X(E, WEB, "zat:user_agent:web")
LUMORA_IAM_DEFINE_VOCABULARY(UserAgentClients, false, LUMORA_IAM_USER_AGENT_CLIENTS)

// Roles valid across the realm ("roles" of a token's "realm_access").
#define LUMORA_IAM_REALM_ROLE(X, E) \
    X(E, API_CLIENT, "realm_role:zat:api_client") \
    X(E, ZAT_AGENT, "realm_role:zat:zat_agent") \
    X(E, SERVICE_ACCOUNT, "realm_role:zat:service_account") \
    X(E, SHARED_ADMIN, "realm_role:shared:user_admin") \
    X(E, WEB_VIEWER, "zat:viewer") \
    X(E, WEB_USER, "zat:user") \
    X(E, WEB_ADMIN, "zat:admin")
LUMORA_IAM_DEFINE_VOCABULARY(RealmRole, true, LUMORA_IAM_REALM_ROLE)

// Roles that belong to one client (under a token's "resource_access", keyed by the owning client's ID).
#define LUMORA_IAM_CLIENT_ROLE(X, E) \
    X(E, ACL_MANAGE, "zat:acl:manage") \
    X(E, ACL_VIEW, "zat:acl:view") \
    X(E, ASSET_MANAGE, "zat:asset:manage") \
    X(E, ASSET_VIEW, "zat:asset:view") \
    X(E, BYPASS_ACL, "zat:acl:override") \
    X(E, CLIENTS_MANAGE, "zat:api_clients:manage") \
    X(E, CLIENTS_VIEW, "zat:api_clients:view") \
    X(E, COVERAGE_CONFIG_VIEW, "zat:coverage_config:view") \
    X(E, COVERAGE_REPORT_VIEW, "zat:coverage_report:view") \
    X(E, CREDENTIALS_MANAGE, "zat:credentials:manage") \
    X(E, CREDENTIALS_VALIDATE, "zat:credentials:validate") \
    X(E, CUSTOM_SCRIPT_CONTENTS_VIEW, "zat:custom_script_contents:view") \
    X(E, CUSTOM_SCRIPT_MANAGE, "zat:custom_script:manage") \
    X(E, CUSTOM_SCRIPT_VIEW, "zat:custom_script:view") \
    X(E, DATA_COLLECTION_MANAGE, "zat:data_collection:manage") \
    X(E, DATA_COLLECTION_VIEW, "zat:data_collection:view") \
    X(E, ERROR_LOG_VIEW, "zat:error_log:view") \
    X(E, EXECUTION_ENV_GENERATE_SECRET, "zat:execution_environment:generate_secret") \
    X(E, EXECUTION_ENV_MANAGE, "zat:execution_environment:manage") \
    X(E, EXECUTION_ENV_VIEW, "zat:execution_environment:view") \
    X(E, EXECUTION_STATUS_VIEW, "zat:execution_status:view") \
    X(E, GIT_REPOSITORY_CLONE, "zat:repository:clone") \
    X(E, GIT_REPOSITORY_CONNECTION_MANAGE, "zat:repository:connection_manage") \
    X(E, GIT_REPOSITORY_GET_PASSWORD, "zat:repository:get_password") \
    X(E, GIT_REPOSITORY_MANAGE, "zat:repository:manage") \
    X(E, GIT_REPOSITORY_VIEW, "zat:repository:view") \
    X(E, IAM_SMTP_CREDENTIALS_MANAGE, "zat:iam:smtp:credentials:manage") \
    X(E, IAM_SMTP_MANAGE, "zat:iam:smtp:manage") \
    X(E, IAM_SMTP_VIEW, "zat:iam:smtp:view") \
    X(E, JOURNEY_MANAGE, "zat:journey:manage") \
    X(E, JOURNEY_VIEW, "zat:journey:view") \
    X(E, LOCK_MANAGE, "zat:lock:manage") \
    X(E, MODEL_MANAGE, "zat:model:manage") \
    X(E, MODEL_VIEW, "zat:model:view") \
    X(E, NOTIFICATIONS_MANAGE, "zat:notifications:manage") \
    X(E, NOTIFICATIONS_VIEW, "zat:notifications:view") \
    X(E, REQUIREMENTS_TRACEABILITY_MANAGE, "zat:requirements_traceability:manage") \
    X(E, REQUIREMENTS_TRACEABILITY_UPLOAD, "zat:requirements_traceability:upload") \
    X(E, REQUIREMENTS_TRACEABILITY_VIEW, "zat:requirements_traceability:view") \
    X(E, RUN_REPORT_MANAGE, "zat:run_report:manage") \
    X(E, RUN_REPORT_VIEW, "zat:run_report:view") \
    X(E, SCREENSHOT_MANAGE, "zat:screenshot:manage") \
    X(E, SCREENSHOT_VIEW, "zat:screenshot:view") \
    X(E, SPACES_CREATE, "zat:spaces:create") \
    X(E, SPACES_DELETE, "zat:spaces:delete") \
    X(E, SPACES_EDIT, "zat:spaces:edit") \
    X(E, SPACES_VIEW, "zat:spaces:view") \
    X(E, SUITE_MANAGE, "zat:suite:manage") \
    X(E, SUITE_VIEW, "zat:suite:view") \
    X(E, SUT_MANAGE, "zat:sut:manage") \
    X(E, SUT_VIEW, "zat:sut:view") \
    X(E, SUT_VIEW_PASSWORD, "zat:sut:view_password") \
    X(E, SUT_CONNECT, "zat:sut:connect") \
    X(E, SYSTEM_STATUS_VIEW, "zat:system_status:view") \
    X(E, TAG_MANAGE, "zat:tag:manage") \
    X(E, TAG_VIEW, "zat:tag:view") \
    X(E, TASK_MANAGE, "zat:task:manage") \
    X(E, TASK_VIEW, "zat:task:view") \
    X(E, TEST_CASE_MANAGE, "zat:test_case:manage") \
    X(E, TEST_CASE_VIEW, "zat:test_case:view") \
    X(E, TEST_CONFIG_MANAGE, "zat:test_config:manage") \
    X(E, TEST_CONFIG_VIEW, "zat:test_config:view") \
    X(E, TIMING_VIEW, "zat:timing:view") \
    X(E, HOSTED_EE_CREATE, "hosted_ee:ee:create") \
    X(E, HOSTED_EE_VIEW, "hosted_ee:ee:view") \
    X(E, HOSTED_EE_DELETE, "hosted_ee:ee:delete") \
    X(E, HOSTED_SUT_CREATE, "hosted_ee:sut:create") \
    X(E, HOSTED_SUT_VIEW, "hosted_ee:sut:view") \
    X(E, HOSTED_SUT_DELETE, "hosted_ee:sut:delete") \
    X(E, TESSARY_REQT_SOURCE_VIEW, "tessary:reqt_source:view") \
    X(E, TESSARY_REQT_SOURCE_MANAGE, "tessary:reqt_source:manage") \
    X(E, TESSARY_REQT_SOURCE_TRANSFER, "tessary:reqt_source:transfer") \
    X(E, TESSARY_REQT_SOURCE_QUERY, "tessary:reqt_source:query") \
    X(E, TESSARY_CONTEXT_VIEW, "tessary:context:view") \
    X(E, TESSARY_CONTEXT_MANAGE, "tessary:context:manage") \
    X(E, TESSARY_CONTEXT_TRANSFER, "tessary:context:transfer") \
    X(E, TESSARY_CONTEXT_QUERY, "tessary:context:query") \
    X(E, TESSARY_REQUIREMENT_VIEW, "tessary:requirement:view") \
    X(E, TESSARY_REQUIREMENT_MANAGE, "tessary:requirement:manage") \
    X(E, TESSARY_REQUIREMENT_TRANSFER, "tessary:requirement:transfer") \
    X(E, TESSARY_FEATURE_VIEW, "tessary:feature:view") \
    X(E, TESSARY_FEATURE_MANAGE, "tessary:feature:manage") \
    X(E, TESSARY_FEATURE_TRANSFER, "tessary:feature:transfer") \
    X(E, TESSARY_TESTCASE_VIEW, "tessary:testcase:view") \
    X(E, TESSARY_TESTCASE_MANAGE, "tessary:testcase:manage") \
    X(E, TESSARY_TESTCASE_TRANSFER, "tessary:testcase:transfer") \
    X(E, TESSARY_TEST_IMPL_VIEW, "tessary:test_impl:view") \
    X(E, TESSARY_TEST_IMPL_MANAGE, "tessary:test_impl:manage") \
    X(E, TESSARY_TEST_IMPL_TRANSFER, "tessary:test_impl:transfer") \
    X(E, TESSARY_GENERATION_MANAGE, "tessary:generation:manage") \
    X(E, TESSARY_TESTCASE_SOURCE_VIEW, "tessary:testcase_source:view") \
    X(E, TESSARY_TESTCASE_SOURCE_MANAGE, "tessary:testcase_source:manage") \
    X(E, TESSARY_TESTCASE_SOURCE_TRANSFER, "tessary:testcase_source:transfer") \
    X(E, TESSARY_REQUIREMENT_SOURCE_GROUP_MANAGE, "tessary:reqt_source_group:manage") \
    X(E, TESSARY_REQUIREMENT_SOURCE_GROUP_VIEW, "tessary:reqt_source_group:view")
LUMORA_IAM_DEFINE_VOCABULARY(ClientRole, true, LUMORA_IAM_CLIENT_ROLE)

#undef LUMORA_IAM_DEFINE_VOCABULARY
#undef LUMORA_IAM_VOCABULARY_ENTRY
#undef LUMORA_IAM_VOCABULARY_MEMBER

// The ID of the client that owns the role: the provisioner for the hosted roles, else the value's text
// before its first ":".
std::string client_id(ClientRole role);

}  // namespace lumora::iam

// Stands outside the namespace because a specialisation of fmt::formatter cannot be declared
// inside lumora::iam. Parsing is inherited from the string_view formatter, so the usual string
// options work: "{:>10}" with Audience::ZAT gives seven blanks and "zat".
template <lumora::iam::TextVocabulary E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
    auto format(E member, format_context& context) const {
        // The base class applies the options it parsed earlier, so the text has to be formatted
        // through it and not written straight to the output.
        return fmt::formatter<std::string_view>::format(lumora::iam::value(member), context);
    }
};
