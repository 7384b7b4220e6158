/*
 * Turns a status, an optional title and an optional detail into the exception's what() text.
 */
#include "lumora/iam/auth/iam_exception.hpp"

namespace lumora::iam {
namespace {

// Title "A" and detail "B" give "A: B", and one alone stands by itself. The status enters the text
// only when both are absent.
std::string message_of(int status, const std::optional<std::string>& title, const std::optional<std::string>& detail) {
    if (title && detail) return *title + ": " + *detail;
    if (title || detail) return title ? *title : *detail;
    return "Identity failure with status " + std::to_string(status);
}

}  // namespace

IamException::IamException(const std::string& message) : IamException(400, std::nullopt, message) {}

// The base is initialised first, so message_of reads title and detail before they are moved into
// the members.
IamException::IamException(int status, std::optional<std::string> title, std::optional<std::string> detail)
    : std::runtime_error(message_of(status, title, detail)),
      status_(status),
      title_(std::move(title)),
      detail_(std::move(detail)) {}

}  // namespace lumora::iam
