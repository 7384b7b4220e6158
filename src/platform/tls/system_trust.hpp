#pragma once

struct ssl_ctx_st;

namespace platform::tls {

// Makes the context trust the operating system's root certificates. Throws std::runtime_error when the
// store cannot be read.
void trust_system_store(ssl_ctx_st* context);

}  // namespace platform::tls
