/*
 * Wraps bytes as a JSON object with their base64 text under "$bin".
 */
#include "support/stomp_peer/bin_json.hpp"

#include <string>

#include <openssl/evp.h>

namespace test_support {

nlohmann::json bin(std::string_view bytes) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends:
    // 4 bytes need 9, and the resize below leaves 8.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return {{"$bin", text}};
}

}  // namespace test_support
