#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "platform/event_loop/awaitable.hpp"
#include "platform/http/curl_transfer.hpp"

namespace platform::http {

// One curl multi handle driven by an asio event loop: curl's sockets are watched by the loop's reactor
// and its timeouts run on a loop timer, so transfers progress without any blocking call and without a
// thread of their own. The loop must run on one thread (or the executor be a strand), and the driver must
// be gone before its event loop is destroyed.
//
// Many short transfers over kept connections are the common case, so the reactor's work per transfer is
// kept small: a connection's socket stays registered with the reactor from its opening to its closing
// (curl closes it through this driver), not from one transfer to the next, and the loop timer is moved
// earlier at once but later only when it expires.
class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
public:
    // `max_host_connections` limits the connections to one host (0 = no limit); transfers beyond it wait.
    // `idle_handles` easy handles at most are kept for later transfers.
    static std::shared_ptr<CurlMulti> create(boost::asio::any_io_executor executor, long max_host_connections,
                                             std::size_t idle_handles);
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Runs the transfer set up on `easy` to its end and returns curl's result for it. If the awaiting
    // coroutine is destroyed first, the transfer is withdrawn.
    boost::asio::awaitable<CURLcode> perform(CURL* easy);
    const boost::asio::any_io_executor& executor() const { return executor_; }

    // An easy handle for one transfer, one of the driver's idle ones when there is one, and kept (after the
    // transfer has reset it) when the lease ends: setting a handle up and cleaning it up for every transfer
    // costs allocations, and the cleanup three changes of the process's signal handling.
    class HandleLease {
    public:
        explicit HandleLease(std::shared_ptr<CurlMulti> owner);
        ~HandleLease();
        HandleLease(const HandleLease&) = delete;
        HandleLease& operator=(const HandleLease&) = delete;
        CURL* get() const { return handle_.get(); }

    private:
        std::shared_ptr<CurlMulti> owner_;
        EasyHandle handle_;
    };

private:
    struct SocketWatch;
    struct Pending;

    CurlMulti(boost::asio::any_io_executor executor, long max_host_connections, std::size_t idle_handles);
    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
    static int on_connection_socket(void* self, curl_socket_t socket, curlsocktype purpose);
    static int on_close_socket(void* self, curl_socket_t socket);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);
    void watch(const std::shared_ptr<SocketWatch>& socket);
    void arm_timer(std::chrono::steady_clock::time_point deadline);
    void on_timer_expired();
    void act(curl_socket_t socket, int events);
    void collect_finished();

    boost::asio::any_io_executor executor_;
    CURLM* multi_;
    boost::asio::steady_timer timer_;
    // When curl wants its timeouts handled (none: no timer wanted), and when the loop timer expires (none:
    // not waiting). The timer may expire before the wanted time, never after it.
    std::optional<std::chrono::steady_clock::time_point> timeout_wanted_;
    std::optional<std::chrono::steady_clock::time_point> timer_expiry_;
    bool timeout_posted_ = false;
    std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
    std::size_t idle_handles_kept_;
    std::vector<EasyHandle> idle_handles_;
};

}  // namespace platform::http
