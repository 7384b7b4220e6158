#pragma once
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <curl/curl.h>

#include "platform/http/proxy.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/transport_options.hpp"

namespace platform::http {

// Makes sure curl_global_init ran once in this process (before the first handle).
void ensure_curl_initialised();

// One request on one easy handle: sets the handle up for the request and the transport's options,
// collects the response, and turns curl's outcome into a Response or an exception. The request and the
// handle must outlive the transfer; the handle is reset when the transfer ends, so it can carry the next
// one (its connection cache survives the reset). The proxy comes from the transport's decisions.
class CurlTransfer {
public:
    CurlTransfer(CURL* easy, const Request& request, const TransportOptions& options, ProxyDecisions& proxies);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return easy_; }
    // The response, or the failure: HttpError kinds for curl failures, the sink's own exception if the
    // sink threw.
    Response finish(CURLcode code);

private:
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_body(char* data, size_t size, size_t count, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent);
    void set_method_and_body();
    void set_proxy();
    void set_tls();
    void set_timeouts();
    [[noreturn]] void fail(CURLcode code) const;

    CURL* easy_;
    const Request& request_;
    const TransportOptions& options_;
    ProxyDecisions& proxies_;
    curl_slist* header_list_ = nullptr;
    curl_mime* mime_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    Response response_;
    std::exception_ptr callback_error_;
    // The longest silence allowed once connected, and when bytes last moved in either direction.
    std::optional<std::chrono::milliseconds> read_timeout_;
    std::chrono::steady_clock::time_point last_data_;
    curl_off_t bytes_moved_ = 0;
    bool connection_ready_ = false;
    bool silent_too_long_ = false;
    bool cancelled_ = false;
};

// Deleter for owned easy handles.
struct EasyHandleDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;
EasyHandle make_easy_handle();

}  // namespace platform::http
