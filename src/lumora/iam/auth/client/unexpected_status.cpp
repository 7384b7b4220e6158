#include "lumora/iam/auth/client/unexpected_status.hpp"

#include "lumora/iam/auth/client/text_decoding.hpp"

namespace lumora::iam {

UnexpectedStatus::UnexpectedStatus(int status_code, std::string content)
    : std::runtime_error("Unexpected status code: " + std::to_string(status_code) + "\n\nResponse content:\n" +
                         decode_utf8_dropping_invalid(content)),
      status_code_(status_code),
      content_(std::move(content)) {}

}  // namespace lumora::iam
