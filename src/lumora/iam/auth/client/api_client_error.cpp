/*
 * Builds the error's text and fields from a standard status: the numeric constructor looks the
 * status up and delegates to the other, which composes the message before the members are set.
 */
#include "lumora/iam/auth/client/api_client_error.hpp"

#include "platform/text/utf8.hpp"

namespace lumora::iam {
namespace {

HttpStatus known_status(int status_code) {
    // Runs before the error object is built, so an unknown code surfaces as std::invalid_argument.
    if (auto status = standard_status(status_code)) return *status;
    throw std::invalid_argument(std::to_string(status_code) + " is not a standard HTTP status");
}

std::string message_of(const HttpStatus& status, const std::string& description,
                       const std::optional<std::string>& content) {
    std::string message = "Status code: " + std::to_string(status.value) + " - " + status.phrase + "\n" +
                          "\nDescription: \n" + description;
    if (content && !content->empty())
        message += "\nResponse content:\n" + platform::text::to_valid_utf8(*content, platform::text::Invalid::drop);
    return message;
}

}  // namespace

ApiClientError::ApiClientError(int status_code, std::optional<std::string> description,
                               std::optional<std::string> content)
    : ApiClientError(known_status(status_code), std::move(description), std::move(content)) {}

// The standard description stands in for an absent one, while a given empty description is kept.
ApiClientError::ApiClientError(const HttpStatus& status, std::optional<std::string> description,
                               std::optional<std::string> content)
    : std::runtime_error(message_of(status, description.value_or(status.description), content)),
      status_(status),
      description_(description.value_or(status.description)) {}

}  // namespace lumora::iam
