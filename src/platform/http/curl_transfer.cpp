#include "platform/http/curl_transfer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include <openssl/ssl.h>

#include "platform/http/errors.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/proxy.hpp"
#include "platform/log/loggers.hpp"

namespace platform::http {
namespace {

void check(CURLcode code, const char* what) {
    if (code != CURLE_OK)
        throw std::runtime_error(std::string("curl setup failed (") + what + "): " + curl_easy_strerror(code));
}

template <typename T>
void set(CURL* easy, CURLoption option, T value, const char* what) {
    check(curl_easy_setopt(easy, option, value), what);
}

// The content of a multipart file part, read while sending. Handing curl the file by callback rather than
// by name keeps it from labelling the part "application/octet-stream" on its own.
struct FilePartSource {
    std::ifstream in;

    static size_t read_part(char* buffer, size_t size, size_t count, void* self) {
        std::ifstream& in = static_cast<FilePartSource*>(self)->in;
        in.read(buffer, static_cast<std::streamsize>(size * count));
        return in.bad() ? CURL_READFUNC_ABORT : static_cast<size_t>(in.gcount());
    }
    static int seek_part(void* self, curl_off_t offset, int origin) {
        std::ifstream& in = static_cast<FilePartSource*>(self)->in;
        in.clear();
        in.seekg(offset, origin == SEEK_SET ? std::ios::beg : origin == SEEK_CUR ? std::ios::cur : std::ios::end);
        return in ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }
    static void free_part(void* self) { delete static_cast<FilePartSource*>(self); }
};

void set_file_data(curl_mimepart* field, const std::string& file_path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_path, error);
    auto source = std::make_unique<FilePartSource>();
    source->in.open(file_path, std::ios::binary);
    if (error || !source->in) throw std::runtime_error("cannot read the file to upload " + file_path);
    check(curl_mime_data_cb(field, static_cast<curl_off_t>(size), &FilePartSource::read_part,
                            &FilePartSource::seek_part, &FilePartSource::free_part, source.get()),
          "mime file");
    source.release();  // curl frees it with the part
}

// Installs the trust store of the caller's context into the context curl made for this connection.
CURLcode install_trust(CURL*, void* curl_context, void* our_context) {
    auto* target = static_cast<SSL_CTX*>(curl_context);
    auto* source = static_cast<SSL_CTX*>(our_context);
    SSL_CTX_set1_cert_store(target, SSL_CTX_get_cert_store(source));
    return CURLE_OK;
}

// The same for a deferred context, built here when a TLS connection comes first (a plain URL redirected to
// an https one); curl's callback must not throw.
CURLcode install_deferred_trust(CURL* easy, void* curl_context, void* deferred) {
    try {
        return install_trust(easy, curl_context, static_cast<DeferredSslContext*>(deferred)->get().get());
    } catch (...) {
        return CURLE_SSL_CERTPROBLEM;
    }
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https:";
    return iequals(url.substr(0, scheme.size()), scheme);
}

bool is_connection_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_PROXY: return true;
        default: return false;
    }
}

bool is_before_connection(CURLcode code, CURL* easy) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT: return true;
        case CURLE_OPERATION_TIMEDOUT: {
            curl_off_t connect_time = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_time);
            return connect_time == 0;
        }
        default: return false;
    }
}

long whole_seconds_up(std::chrono::milliseconds duration) {
    return std::max<long>(1, static_cast<long>(std::ceil(duration.count() / 1000.0)));
}

}  // namespace

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    });
}

EasyHandle make_easy_handle() {
    ensure_curl_initialised();
    EasyHandle easy(curl_easy_init());
    if (!easy) throw std::runtime_error("curl_easy_init failed");
    return easy;
}

Seconds connect_retry_delay(const TransportOptions& options, int retry) {
    return exponential_backoff(options.connect_retry_wait, retry, options.connect_retry_wait * 8);
}

bool worth_retrying(const TransportOptions& options, const Request& request, const HttpError& failure,
                    int retries_done) {
    if (retries_done >= options.retries) return false;
    return failure.before_connection() ||
           (options.retry_unanswered && request.repeatable_once_sent && dynamic_cast<const TimeoutError*>(&failure));
}

Seconds announce_connect_retry(const TransportOptions& options, const std::exception& failure, int retry) {
    const Seconds wait = connect_retry_delay(options, retry);
    if (options.on_connect_retry) {
        options.on_connect_retry(failure, retry, options.retries, wait);
    } else {
        static const auto logger = platform::log::get_logger("http");
        logger->warn("Attempt {} of {} failed: {}; retrying in {:g} s", retry, options.retries + 1, failure.what(),
                     wait.count());
    }
    return wait;
}

CurlTransfer::CurlTransfer(CURL* easy, const Request& request, const TransportOptions& options, ProxyDecisions& proxies)
    : easy_(easy), request_(request), options_(options), proxies_(proxies) {
    try {
        set(easy_, CURLOPT_URL, request_.url.c_str(), "url");
        set(easy_, CURLOPT_NOSIGNAL, 1L, "nosignal");
        set(easy_, CURLOPT_ERRORBUFFER, error_buffer_, "errorbuffer");
        set(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::on_header, "headerfunction");
        set(easy_, CURLOPT_HEADERDATA, this, "headerdata");
        set(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::on_body, "writefunction");
        set(easy_, CURLOPT_WRITEDATA, this, "writedata");
        set(easy_, CURLOPT_HTTP_VERSION, options_.http2 ? long(CURL_HTTP_VERSION_2TLS) : long(CURL_HTTP_VERSION_1_1),
            "http_version");
        set(easy_, CURLOPT_FOLLOWLOCATION, request_.follow_redirects ? 1L : 0L, "followlocation");
        set(easy_, CURLOPT_MAXREDIRS, 20L, "maxredirs");
        set(easy_, CURLOPT_MAXCONNECTS, static_cast<long>(std::max<std::size_t>(1, options_.pool_connections)),
            "maxconnects");
        set_proxy();
        set_method_and_body();
        set_tls();
        set_timeouts();
        // Progress tells when the connection stood ready, which curl's timers do not show for a kept
        // connection, and lets the read time-out watch silence.
        set(easy_, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::on_progress, "xferinfofunction");
        set(easy_, CURLOPT_XFERINFODATA, this, "xferinfodata");
        set(easy_, CURLOPT_NOPROGRESS, 0L, "noprogress");
        for (const auto& [name, value] : request_.headers) {
            // "Name;" is curl's way of sending a header with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            header_list_ = curl_slist_append(header_list_, line.c_str());
        }
        // No "Expect: 100-continue" round trip before large bodies.
        header_list_ = curl_slist_append(header_list_, "Expect:");
        // curl would label a raw body as a form; multipart bodies get their own type with the boundary.
        if (request_.multipart.empty() && !request_.headers.contains("Content-Type")) {
            header_list_ = curl_slist_append(header_list_, "Content-Type:");
        }
        set(easy_, CURLOPT_HTTPHEADER, header_list_, "httpheader");
    } catch (...) {
        curl_slist_free_all(header_list_);
        curl_mime_free(mime_);
        curl_easy_reset(easy_);
        throw;
    }
}

CurlTransfer::~CurlTransfer() {
    curl_easy_reset(easy_);
    curl_slist_free_all(header_list_);
    curl_mime_free(mime_);
}

void CurlTransfer::set_method_and_body() {
    const std::string& method = request_.method;
    if (!request_.multipart.empty()) {
        mime_ = curl_mime_init(easy_);
        for (const auto& part : request_.multipart) {
            curl_mimepart* field = curl_mime_addpart(mime_);
            check(curl_mime_name(field, part.name.c_str()), "mime name");
            if (part.file_path) {
                set_file_data(field, *part.file_path);
            } else {
                check(curl_mime_data(field, part.data.data(), part.data.size()), "mime data");
            }
            if (part.filename) check(curl_mime_filename(field, part.filename->c_str()), "mime filename");
            if (part.content_type) check(curl_mime_type(field, part.content_type->c_str()), "mime type");
        }
        set(easy_, CURLOPT_MIMEPOST, mime_, "mimepost");
        if (method != "POST") set(easy_, CURLOPT_CUSTOMREQUEST, method.c_str(), "customrequest");
        return;
    }
    if (method == "HEAD") {
        set(easy_, CURLOPT_NOBODY, 1L, "nobody");
        return;
    }
    const bool sends_body = !request_.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (sends_body) {
        set(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()), "postfieldsize");
        set(easy_, CURLOPT_POSTFIELDS, request_.body.data(), "postfields");
        if (method != "POST") set(easy_, CURLOPT_CUSTOMREQUEST, method.c_str(), "customrequest");
    } else if (method != "GET") {
        set(easy_, CURLOPT_CUSTOMREQUEST, method.c_str(), "customrequest");
    }
}

// The proxy is always given explicitly, so that curl's own reading of the environment cannot decide otherwise
// than the agent's other connections: an empty proxy and an empty no-proxy list switch that reading off.
void CurlTransfer::set_proxy() {
    const auto proxy = options_.trust_env ? proxies_.for_url(request_.url) : std::nullopt;
    set(easy_, CURLOPT_PROXY, proxy ? proxy->url().c_str() : "", "proxy");  // curl keeps a copy
    set(easy_, CURLOPT_NOPROXY, "", "noproxy");
    if (!proxy || proxy->username.empty()) return;
    set(easy_, CURLOPT_PROXYUSERNAME, proxy->username.c_str(), "proxyusername");
    set(easy_, CURLOPT_PROXYPASSWORD, proxy->password.c_str(), "proxypassword");
    set(easy_, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC), "proxyauth");
}

void CurlTransfer::set_tls() {
    auto verify = [&](bool on) {
        set(easy_, CURLOPT_SSL_VERIFYPEER, on ? 1L : 0L, "ssl_verifypeer");
        set(easy_, CURLOPT_SSL_VERIFYHOST, on ? 2L : 0L, "ssl_verifyhost");
    };
    if (const bool* on = std::get_if<bool>(&options_.tls)) {
        verify(*on);
    } else if (const auto* bundle = std::get_if<CaBundlePath>(&options_.tls)) {
        verify(true);
        set(easy_, CURLOPT_CAINFO, bundle->path.c_str(), "cainfo");
    } else if (const auto* deferred = std::get_if<std::shared_ptr<DeferredSslContext>>(&options_.tls)) {
        if (!*deferred) throw std::invalid_argument("TLS setting holds no deferred SSL context");
        verify((*deferred)->verifies());
        // Built before an https transfer starts, so that a failure to build it tells its own cause.
        if (is_https(request_.url)) (*deferred)->get();
        set(easy_, CURLOPT_SSL_CTX_FUNCTION, &install_deferred_trust, "ssl_ctx_function");
        set(easy_, CURLOPT_SSL_CTX_DATA, static_cast<void*>(deferred->get()), "ssl_ctx_data");
    } else {
        SSL_CTX* context = std::get<SslContextPtr>(options_.tls).get();
        if (!context) throw std::invalid_argument("TLS setting holds no SSL context");
        verify(SSL_CTX_get_verify_mode(context) != SSL_VERIFY_NONE);
        set(easy_, CURLOPT_SSL_CTX_FUNCTION, &install_trust, "ssl_ctx_function");
        set(easy_, CURLOPT_SSL_CTX_DATA, static_cast<void*>(context), "ssl_ctx_data");
    }
    if (options_.cert) {
        set(easy_, CURLOPT_SSLCERT, options_.cert->cert_file.c_str(), "sslcert");
        if (options_.cert->key_file) set(easy_, CURLOPT_SSLKEY, options_.cert->key_file->c_str(), "sslkey");
    }
}

void CurlTransfer::set_timeouts() {
    const std::optional<Timeout>& timeout = request_.timeout ? request_.timeout : options_.timeout;
    if (!timeout) return;
    if (timeout->connect)
        set(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout->connect->count()), "connecttimeout");
    if (timeout->total) set(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->total->count()), "timeout");
    if (timeout->read) {
        // curl's own low-speed check averages over several seconds, so a burst of data followed by silence
        // is noticed late or not at all; the progress callback watches the silence itself. The low-speed
        // check stays: it makes curl call back at least once a second while nothing moves.
        read_timeout_ = *timeout->read;
        last_data_ = std::chrono::steady_clock::now();
        set(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L, "low_speed_limit");
        set(easy_, CURLOPT_LOW_SPEED_TIME, whole_seconds_up(*timeout->read), "low_speed_time");
    }
}

int CurlTransfer::on_progress(void* self_pointer, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* self = static_cast<CurlTransfer*>(self_pointer);
    if (self->options_.cancel.stop_requested()) {
        self->cancelled_ = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Until the connection stands (a new one connected, or a kept one taken up), the connect time-out is
    // the one that applies.
    if (!self->connection_ready_) {
        curl_off_t ready = 0;
        curl_easy_getinfo(self->easy_, CURLINFO_PRETRANSFER_TIME_T, &ready);
        self->connection_ready_ = ready > 0;
    }
    if (!self->connection_ready_ || received + sent != self->bytes_moved_) {
        self->bytes_moved_ = received + sent;
        self->last_data_ = now;
        return 0;
    }
    if (!self->read_timeout_ || now - self->last_data_ < *self->read_timeout_) return 0;
    self->silent_too_long_ = true;
    return 1;
}

size_t CurlTransfer::on_header(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<CurlTransfer*>(self_pointer);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: the fields collected so far belonged to a redirect or an interim answer.
        self->response_.headers = Headers();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        self->response_.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

size_t CurlTransfer::on_body(char* data, size_t size, size_t count, void* self_pointer) {
    auto* self = static_cast<CurlTransfer*>(self_pointer);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
    if (!self->request_.sink || status < 200 || status >= 300) {
        self->response_.body.append(data, length);
        return length;
    }
    try {
        self->request_.sink(std::string_view(data, length));
        return length;
    } catch (...) {
        self->callback_error_ = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

Response CurlTransfer::finish(CURLcode code) {
    if (callback_error_) std::rethrow_exception(callback_error_);
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelled_) {
        throw Cancelled(request_.method + " " + request_.url + ": cancelled", code, false);
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && silent_too_long_) {
        std::snprintf(error_buffer_, sizeof error_buffer_, "no data moved for %lld ms",
                      static_cast<long long>(read_timeout_->count()));
        fail(CURLE_OPERATION_TIMEDOUT);
    }
    if (code != CURLE_OK) fail(code);
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
    char* effective_url = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective_url);
    response_.url = effective_url ? effective_url : request_.url;
    return std::move(response_);
}

void CurlTransfer::fail(CURLcode code) const {
    std::string message = request_.method + " " + request_.url + ": " + curl_easy_strerror(code);
    if (error_buffer_[0] != '\0') message += std::string(" (") + error_buffer_ + ")";
    // A failure once the connection stood ready may come after the request went out, whatever curl's
    // connect timer says (it stays at zero on a kept connection): it must never be retried as unsent.
    const bool before_connection = !connection_ready_ && is_before_connection(code, easy_);
    if (code == CURLE_OPERATION_TIMEDOUT) throw TimeoutError(message, code, before_connection);
    if (is_connection_failure(code)) throw ConnectionError(message, code, before_connection);
    throw HttpError(message, code, before_connection);
}

}  // namespace platform::http
