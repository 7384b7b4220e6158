/*
 * Renders an unexpected HTTP answer as exception text, leaving bytes that are not valid UTF-8 out
 * of the text only.
 */
#include "lumora/iam/auth/client/unexpected_status.hpp"

#include "platform/text/utf8.hpp"

namespace lumora::iam {

// The base is initialised before the members, so the body is read here before content_ takes it
// over by move.
UnexpectedStatus::UnexpectedStatus(int status_code, std::string content)
    : std::runtime_error("Unexpected status code: " + std::to_string(status_code) + "\n\nResponse content:\n" +
                         platform::text::to_valid_utf8(content, platform::text::Invalid::drop)),
      status_code_(status_code),
      content_(std::move(content)) {}

}  // namespace lumora::iam
