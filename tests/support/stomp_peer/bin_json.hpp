#pragma once
#include <string_view>

#include <nlohmann/json.hpp>

namespace test_support {

// Bytes as the node peers and the sandbox driver take a MessagePack bin value in JSON: {"$bin": base64}.
nlohmann::json bin(std::string_view bytes);

}  // namespace test_support
