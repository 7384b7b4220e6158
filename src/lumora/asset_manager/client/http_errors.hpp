#pragma once
#include <stdexcept>
#include <string>

#include "platform/http/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/response.hpp"

namespace lumora::asset_manager {

// An answer with status 400 or above; it keeps the answer. Its text is the status code, the reason
// phrase and the URL, e.g. "404 Not Found for url: http://host/x".
class HTTPError : public std::runtime_error {
public:
    explicit HTTPError(platform::http::Response response);
    const platform::http::Response& response() const { return response_; }

private:
    platform::http::Response response_;
};

// Throws HTTPError when the answer's status is 400 or above.
void raise_for_status(const platform::http::Response& response);

// The URL of a request that got no answer.
class RequestUrl {
public:
    explicit RequestUrl(std::string url) : url_(std::move(url)) {}
    virtual ~RequestUrl() = default;
    const std::string& url() const { return url_; }

private:
    std::string url_;
};

// A failure of the HTTP layer (of the same kind, so callers of the layer still catch it) that also
// carries the request's URL, for messages that name it.
template <class Error>
class FailedRequest : public Error, public RequestUrl {
public:
    FailedRequest(const Error& error, std::string url) : Error(error), RequestUrl(std::move(url)) {}
};

// The request's URL when the failure carries it, else the failure's text (which names it too).
std::string failed_request_url(const platform::http::HttpError& error);

// Sends through `client`; a request that gets no answer fails with FailedRequest of the layer's kind.
// Error statuses are returned.
platform::http::Response send_request(platform::http::HttpClient& client, platform::http::Request request);

}  // namespace lumora::asset_manager
