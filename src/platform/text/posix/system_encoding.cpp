/*
 * Takes the bytes to be UTF-8 already and replaces only the ill-formed ones.
 */
#include "platform/text/system_encoding.hpp"

#include "platform/text/utf8.hpp"

namespace platform::text {

std::string decode_system_text(std::string_view bytes) { return to_valid_utf8(bytes, Invalid::replace); }

}  // namespace platform::text
