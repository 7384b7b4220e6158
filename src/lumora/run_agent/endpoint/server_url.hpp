#pragma once
#include <string>

namespace lumora::run_agent {

// The server URL of the settings reduced to "{scheme}://{netloc}" as written. Accepts only "http" or
// "https" (any case) with a host and no path beyond "/", no query and no fragment; throws
// std::invalid_argument("Invalid server url: {server_url}") otherwise.
std::string validated_server_url(const std::string& server_url);

}  // namespace lumora::run_agent
