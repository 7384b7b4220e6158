#pragma once
#include <string>
#include <string_view>

namespace lumora::iam {

// The bytes as UTF-8 text with every byte that is not part of a valid sequence dropped.
std::string decode_utf8_dropping_invalid(std::string_view bytes);

}  // namespace lumora::iam
