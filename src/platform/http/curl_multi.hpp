#pragma once
#include <map>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "platform/event_loop/awaitable.hpp"

namespace platform::http {

// One curl multi handle driven by an asio event loop: curl's sockets are watched by the loop's reactor
// and its timeouts run on a loop timer, so transfers progress without any blocking call and without a
// thread of their own. The loop must run on one thread (or the executor be a strand), and the driver must
// be gone before its event loop is destroyed.
class CurlMulti : public std::enable_shared_from_this<CurlMulti> {
public:
    // `max_host_connections` limits the connections to one host (0 = no limit); transfers beyond it wait.
    static std::shared_ptr<CurlMulti> create(boost::asio::any_io_executor executor, long max_host_connections);
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Runs the transfer set up on `easy` to its end and returns curl's result for it. If the awaiting
    // coroutine is destroyed first, the transfer is withdrawn.
    boost::asio::awaitable<CURLcode> perform(CURL* easy);
    const boost::asio::any_io_executor& executor() const { return executor_; }

private:
    struct SocketWatch;
    struct Pending;

    CurlMulti(boost::asio::any_io_executor executor, long max_host_connections);
    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);
    void watch(const std::shared_ptr<SocketWatch>& socket);
    void act(curl_socket_t socket, int events);
    void collect_finished();

    boost::asio::any_io_executor executor_;
    CURLM* multi_;
    boost::asio::steady_timer timer_;
    std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
};

}  // namespace platform::http
