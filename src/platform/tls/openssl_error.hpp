#pragma once
#include <string>

namespace platform::tls {

// The description of OpenSSL's oldest queued error, after which the queue is emptied; "no details" when
// none is queued.
std::string openssl_error_text();

}  // namespace platform::tls
