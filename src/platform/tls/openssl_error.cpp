/*
 * Turns OpenSSL's per-thread error queue into one line of text, cut to fit 256 bytes.
 */
#include "platform/tls/openssl_error.hpp"

#include <openssl/err.h>

namespace platform::tls {

std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "no details";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

}  // namespace platform::tls
