/*
 * Turns failed HTTP exchanges into exceptions that carry the request's URL. send_request rethrows
 * a failure without an answer as a FailedRequest, from which failed_request_url later reads the
 * URL; answers with an error status come back normally, and raise_for_status turns them into
 * HTTPError.
 */
#include "lumora/asset_manager/client/http_errors.hpp"

#include "lumora/iam/auth/client/http_status.hpp"

namespace lumora::asset_manager {
namespace {

std::string describe(const platform::http::Response& response) {
    const auto standard = iam::standard_status(static_cast<int>(response.status));
    std::string text = std::to_string(response.status);
    if (standard) text += " " + standard->phrase;
    return text + " for url: " + response.url;
}

}  // namespace

// The base class is initialised first, so describe reads the response before it is moved into
// response_.
HTTPError::HTTPError(platform::http::Response response)
    : std::runtime_error(describe(response)), response_(std::move(response)) {}

void raise_for_status(const platform::http::Response& response) {
    if (response.status >= 400) throw HTTPError(response);
}

std::string failed_request_url(const platform::http::HttpError& error) {
    // A cast across to an unrelated base: it succeeds when the object thrown was a FailedRequest,
    // which derives from both.
    if (const auto* request = dynamic_cast<const RequestUrl*>(&error)) return request->url();
    return error.what();
}

platform::http::Response send_request(platform::http::HttpClient& client, platform::http::Request request) {
    // Copied because the request is moved into send, and the handlers still need its URL.
    const std::string url = request.url;
    try {
        return client.send(std::move(request));
    } catch (const platform::http::TimeoutError& error) {
        // The handlers go from the specific kinds to the general one, so that timeouts and
        // connection failures keep their type.
        throw FailedRequest<platform::http::TimeoutError>(error, url);
    } catch (const platform::http::ConnectionError& error) {
        throw FailedRequest<platform::http::ConnectionError>(error, url);
    } catch (const platform::http::HttpError& error) {
        throw FailedRequest<platform::http::HttpError>(error, url);
    }
}

}  // namespace lumora::asset_manager
