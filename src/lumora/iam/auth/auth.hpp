#pragma once
// The identity library's public surface: settings, token manager and grants, client shells and
// transports, token verification and test tokens, the role vocabulary and the version.
#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/iam/auth/client/api_client_error.hpp"
#include "lumora/iam/auth/client/auth_client.hpp"
#include "lumora/iam/auth/client/keycloak_http_client_factory.hpp"
#include "lumora/iam/auth/client/keycloak_no_auth_http_client_factory.hpp"
#include "lumora/iam/auth/client/no_auth_client.hpp"
#include "lumora/iam/auth/iam_exception.hpp"
#include "lumora/iam/auth/roles.hpp"
#include "lumora/iam/auth/token/authorization_header.hpp"
#include "lumora/iam/auth/token/grant/credentials.hpp"
#include "lumora/iam/auth/token/grant/grant_token_requesters.hpp"
#include "lumora/iam/auth/token/keycloak_url.hpp"
#include "lumora/iam/auth/token/test_tokens.hpp"
#include "lumora/iam/auth/token/token_encoding.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/iam/auth/version.hpp"
