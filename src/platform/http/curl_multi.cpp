#include "platform/http/curl_multi.hpp"

#include <stdexcept>

#ifdef _WIN32
#include <boost/asio/ip/tcp.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif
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
#else
using WatchedSocket = asio::posix::stream_descriptor;

WatchedSocket watched_socket(const asio::any_io_executor& executor, curl_socket_t fd) {
    return WatchedSocket(executor, fd);
}
#endif
}  // namespace

// A socket of curl's, watched (not owned) by the reactor for the directions curl asks for.
struct CurlMulti::SocketWatch {
    SocketWatch(const asio::any_io_executor& executor, curl_socket_t fd)
        : fd(fd), descriptor(watched_socket(executor, fd)) {}
    ~SocketWatch() { stop(); }
    void stop() {
        closed = true;
        // curl owns and closes the socket: only let go of it.
        if (descriptor.is_open()) descriptor.release();
    }

    curl_socket_t fd;
    WatchedSocket descriptor;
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

std::shared_ptr<CurlMulti> CurlMulti::create(asio::any_io_executor executor, long max_host_connections) {
    return std::shared_ptr<CurlMulti>(new CurlMulti(std::move(executor), max_host_connections));
}

CurlMulti::CurlMulti(asio::any_io_executor executor, long max_host_connections)
    : executor_(std::move(executor)), multi_(nullptr), timer_(executor_) {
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

asio::awaitable<CURLcode> CurlMulti::perform(CURL* easy) {
    auto keep_alive = shared_from_this();
    Pending pending(executor_);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &pending);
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
    if (what == CURL_POLL_REMOVE) {
        if (auto it = self->sockets_.find(socket); it != self->sockets_.end()) {
            it->second->stop();
            self->sockets_.erase(it);
        }
        return 0;
    }
    auto& watched = self->sockets_[socket];
    if (!watched) watched = std::make_shared<SocketWatch>(self->executor_, socket);
    watched->wanted = what;
    self->watch(watched);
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
        self->timer_.cancel();
        return 0;
    }
    // Never act from inside curl's own call: the expiry runs from the loop, even for a zero timeout.
    self->timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    std::weak_ptr<CurlMulti> weak_self = self->weak_from_this();
    self->timer_.async_wait([weak_self](const boost::system::error_code& error) {
        auto self = weak_self.lock();
        if (!error && self) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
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
