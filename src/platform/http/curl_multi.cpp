#include "platform/http/curl_multi.hpp"

#include <stdexcept>

#ifdef _WIN32
#include <boost/asio/ip/tcp.hpp>
#else
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#endif
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>

#include "platform/event_loop/co_spawn.hpp"
#include "platform/http/curl_transfer.hpp"

namespace platform::http {

namespace asio = boost::asio;

namespace {
#ifdef _WIN32
// Windows waits on sockets, not descriptors; curl's are TCP sockets of either address family.
using WatchedSocket = asio::ip::tcp::socket;

WatchedSocket watched_socket(const asio::any_io_executor& executor, curl_socket_t fd) {
    WSAPROTOCOL_INFOW info{};
    int size = sizeof(info);
    getsockopt(fd, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &size);
    return WatchedSocket(executor, info.iAddressFamily == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd);
}

void close_unwatched_socket(curl_socket_t fd) { closesocket(fd); }
#else
using WatchedSocket = asio::posix::stream_descriptor;

WatchedSocket watched_socket(const asio::any_io_executor& executor, curl_socket_t fd) {
    return WatchedSocket(executor, fd);
}

void close_unwatched_socket(curl_socket_t fd) { ::close(fd); }
#endif
}  // namespace

// A socket of curl's, watched by the reactor for the directions curl asks for. A connection's socket stays
// registered while curl keeps the connection and is closed here when curl closes it; any other socket (the
// resolver's, say) is let go of as soon as curl no longer asks about it, since curl closes it unseen.
struct CurlMulti::SocketWatch {
    SocketWatch(const asio::any_io_executor& executor, curl_socket_t fd, bool connection)
        : fd(fd), descriptor(watched_socket(executor, fd)), connection(connection) {}
    ~SocketWatch() { stop(); }
    void stop() {
        closed = true;
        if (descriptor.is_open()) descriptor.release();
    }
    void close() {
        closed = true;
        // The reactor closes it for curl, ending any wait still pending on it.
        boost::system::error_code ignored;
        descriptor.close(ignored);
    }

    curl_socket_t fd;
    WatchedSocket descriptor;
    const bool connection;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    bool closed = false;
};

// One awaited transfer: its result, and a timer used as the wake-up signal of the awaiting coroutine.
struct CurlMulti::Pending {
    explicit Pending(const asio::any_io_executor& executor) : done(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer done;
    CURLcode result = CURLE_OK;
    bool finished = false;
};

std::shared_ptr<CurlMulti> CurlMulti::create(asio::any_io_executor executor, long max_host_connections,
                                             std::size_t idle_handles) {
    return std::shared_ptr<CurlMulti>(new CurlMulti(std::move(executor), max_host_connections, idle_handles));
}

CurlMulti::CurlMulti(asio::any_io_executor executor, long max_host_connections, std::size_t idle_handles)
    : executor_(std::move(executor)), multi_(nullptr), timer_(executor_), idle_handles_kept_(idle_handles) {
    ensure_curl_initialised();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, max_host_connections);
}

CurlMulti::~CurlMulti() {
    // Transfers keep the driver alive while they run, so none is left here; cleanup closes the
    // connection cache and reports its sockets as removed.
    curl_multi_cleanup(multi_);
    sockets_.clear();
}

CurlMulti::HandleLease::HandleLease(std::shared_ptr<CurlMulti> owner) : owner_(std::move(owner)) {
    if (owner_->idle_handles_.empty()) {
        handle_ = make_easy_handle();
        return;
    }
    handle_ = std::move(owner_->idle_handles_.back());
    owner_->idle_handles_.pop_back();
}

CurlMulti::HandleLease::~HandleLease() {
    if (owner_->idle_handles_.size() < owner_->idle_handles_kept_) owner_->idle_handles_.push_back(std::move(handle_));
}

asio::awaitable<CURLcode> CurlMulti::perform(CURL* easy) {
    auto keep_alive = shared_from_this();
    Pending pending(executor_);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &pending);
    // A connection keeps the close callback it was opened with, so every handle brings it.
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &CurlMulti::on_connection_socket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlMulti::on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    if (CURLMcode code = curl_multi_add_handle(multi_, easy); code != CURLM_OK) {
        throw std::runtime_error(std::string("curl_multi_add_handle failed: ") + curl_multi_strerror(code));
    }
    struct Withdraw {
        CURLM* multi;
        CURL* easy;
        Pending& pending;
        ~Withdraw() {
            if (!pending.finished) curl_multi_remove_handle(multi, easy);
        }
    } withdraw{multi_, easy, pending};
    while (!pending.finished) {
        boost::system::error_code ignored;
        co_await pending.done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return pending.result;
}

int CurlMulti::on_socket(CURL*, curl_socket_t socket, int what, void* self_pointer, void*) {
    auto* self = static_cast<CurlMulti*>(self_pointer);
    auto found = self->sockets_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (found == self->sockets_.end()) return 0;
        // A kept connection's socket waits, registered, for the next transfer; a wait still pending on it
        // ends in a look by curl at a socket it does not watch, which it ignores.
        found->second->wanted = 0;
        if (!found->second->connection) {
            found->second->stop();
            self->sockets_.erase(found);
        }
        return 0;
    }
    if (found == self->sockets_.end()) {
        found = self->sockets_.emplace(socket, std::make_shared<SocketWatch>(self->executor_, socket, false)).first;
    }
    found->second->wanted = what;
    self->watch(found->second);
    return 0;
}

int CurlMulti::on_connection_socket(void* self_pointer, curl_socket_t socket, curlsocktype purpose) {
    auto* self = static_cast<CurlMulti*>(self_pointer);
    if (purpose == CURLSOCKTYPE_IPCXN) {
        try {
            // A watch of a socket of the same number that curl closed unseen lets go of it before the new one
            // registers.
            if (const auto stale = self->sockets_.find(socket); stale != self->sockets_.end()) {
                stale->second->stop();
                self->sockets_.erase(stale);
            }
            self->sockets_.emplace(socket, std::make_shared<SocketWatch>(self->executor_, socket, true));
        } catch (const std::exception&) {
            return CURL_SOCKOPT_ERROR;
        }
    }
    return CURL_SOCKOPT_OK;
}

int CurlMulti::on_close_socket(void* self_pointer, curl_socket_t socket) {
    auto* self = static_cast<CurlMulti*>(self_pointer);
    const auto found = self->sockets_.find(socket);
    if (found == self->sockets_.end()) {
        close_unwatched_socket(socket);
        return 0;
    }
    found->second->close();
    self->sockets_.erase(found);
    return 0;
}

void CurlMulti::watch(const std::shared_ptr<SocketWatch>& socket) {
    std::weak_ptr<CurlMulti> weak_self = weak_from_this();
    auto arm = [&](bool& busy, WatchedSocket::wait_type type, int curl_event) {
        busy = true;
        socket->descriptor.async_wait(type,
                                      [weak_self, socket, &busy, curl_event](const boost::system::error_code& error) {
                                          busy = false;
                                          auto self = weak_self.lock();
                                          if (error || socket->closed || !self) return;
                                          // Also when curl no longer asks: the next transfer may ask again.
                                          self->act(socket->fd, curl_event);
                                          if (!socket->closed) self->watch(socket);
                                      });
    };
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
        arm(socket->reading, WatchedSocket::wait_read, CURL_CSELECT_IN);
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
        arm(socket->writing, WatchedSocket::wait_write, CURL_CSELECT_OUT);
    }
}

int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self_pointer) {
    auto* self = static_cast<CurlMulti*>(self_pointer);
    if (timeout_ms < 0) {
        // The timer may run out unwanted: that costs a wake-up, where stopping it and starting it again for the
        // next transfer would cost two changes of the system's timer.
        self->timeout_wanted_.reset();
        return 0;
    }
    if (timeout_ms == 0) {
        // Never act from inside curl's own call: the expiry runs from the loop, without a timer.
        self->timeout_wanted_.reset();
        if (!self->timeout_posted_) {
            self->timeout_posted_ = true;
            std::weak_ptr<CurlMulti> weak_self = self->weak_from_this();
            asio::post(self->executor_, [weak_self] {
                if (auto self = weak_self.lock()) {
                    self->timeout_posted_ = false;
                    self->act(CURL_SOCKET_TIMEOUT, 0);
                }
            });
        }
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->timeout_wanted_ = deadline;
    if (!self->timer_expiry_ || deadline < *self->timer_expiry_) self->arm_timer(deadline);
    return 0;
}

void CurlMulti::arm_timer(std::chrono::steady_clock::time_point deadline) {
    timer_expiry_ = deadline;
    timer_.expires_at(deadline);
    std::weak_ptr<CurlMulti> weak_self = weak_from_this();
    timer_.async_wait([weak_self](const boost::system::error_code& error) {
        auto self = weak_self.lock();
        if (!error && self) self->on_timer_expired();
    });
}

void CurlMulti::on_timer_expired() {
    timer_expiry_.reset();
    if (!timeout_wanted_) return;
    if (*timeout_wanted_ > std::chrono::steady_clock::now()) {
        arm_timer(*timeout_wanted_);
        return;
    }
    timeout_wanted_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMulti::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    collect_finished();
}

void CurlMulti::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        Pending* pending = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pending);
        curl_multi_remove_handle(multi_, easy);
        if (!pending) continue;
        pending->result = result;
        pending->finished = true;
        pending->done.cancel();
    }
}

}  // namespace platform::http
