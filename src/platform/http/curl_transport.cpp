/*
 * Runs each request as a blocking curl transfer on the caller's thread, using an easy handle
 * leased from a pool. One mutex guards the idle handles and the in-use count, and is released
 * before any transfer starts. A failed attempt ends its lease before the retry loop decides
 * whether to wait and try again.
 */
#include "platform/http/curl_transport.hpp"

#include "platform/http/errors.hpp"

namespace platform::http {

// A handle borrowed from the pool for one request and given back (with its open connections) after it.
class CurlTransport::Lease {
public:
    explicit Lease(CurlTransport& owner) : owner_(owner) {
        std::unique_lock lock(owner_.mutex_);
        if (owner_.options_.pool_block) {
            // A pool_maxsize of 0 counts as 1 here, since otherwise no caller could ever pass the
            // wait.
            owner_.handle_returned_.wait(lock, [&] {
                return !owner_.idle_.empty() || owner_.in_use_ < std::max<std::size_t>(1, owner_.options_.pool_maxsize);
            });
        }
        ++owner_.in_use_;
        if (!owner_.idle_.empty()) {
            handle_ = std::move(owner_.idle_.back());
            owner_.idle_.pop_back();
        }
        lock.unlock();
        if (!handle_) {
            try {
                handle_ = make_easy_handle();
            } catch (...) {
                // The destructor does not run when the constructor throws, so the count taken
                // above is undone here.
                give_back();
                throw;
            }
        }
    }
    ~Lease() { give_back(); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    CURL* get() const { return handle_.get(); }

private:
    void give_back() {
        std::lock_guard lock(owner_.mutex_);
        --owner_.in_use_;
        // A surplus handle stays in the lease and is cleaned up after the lock is released.
        if (handle_ && owner_.idle_.size() < owner_.options_.pool_maxsize) owner_.idle_.push_back(std::move(handle_));
        owner_.handle_returned_.notify_one();
    }

    CurlTransport& owner_;
    EasyHandle handle_;
};

CurlTransport::CurlTransport(TransportOptions options) : options_(std::move(options)) { ensure_curl_initialised(); }

CurlTransport::~CurlTransport() = default;

Response CurlTransport::handle_request(const Request& request) {
    for (int retry = 0;; ++retry) {
        try {
            Lease lease(*this);
            return perform(lease.get(), request);
        } catch (const HttpError& error) {
            if (!worth_retrying(options_, request, error, retry)) throw;
            if (!sleep_unless_stopped(announce_connect_retry(options_, error, retry + 1), options_.cancel)) {
                throw Cancelled(std::string(error.what()) + "; cancelled before retrying", 0, false);
            }
        }
    }
}

Response CurlTransport::perform(CURL* easy, const Request& request) {
    // Destroyed on return, before the caller's lease ends, so the handle is already reset when it
    // reaches the pool.
    CurlTransfer transfer(easy, request, options_, proxies_);
    return transfer.finish(curl_easy_perform(easy));
}

// Leased handles are untouched and may rejoin the pool later.
void CurlTransport::close() {
    std::vector<EasyHandle> closing;
    {
        std::lock_guard lock(mutex_);
        closing.swap(idle_);
    }
}

}  // namespace platform::http
