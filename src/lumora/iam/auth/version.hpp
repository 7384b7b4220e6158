#pragma once

namespace lumora::iam {

// The identity library's version.
inline constexpr const char* VERSION = "6.3.331";

}  // namespace lumora::iam
