#pragma once
// The admin package's public surface: the shells for the identity server's admin REST API.
#include "lumora/iam/admin/authenticated_client.hpp"
#include "lumora/iam/admin/client.hpp"
