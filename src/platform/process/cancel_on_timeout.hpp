#pragma once
#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace platform::process {

// Cancels the I/O object's pending operation when `timeout` passes before the guard is destroyed. The
// timer's handler touches the object only while the guard (and so the awaited operation) lives.
template <typename IoObject>
class CancelOnTimeout {
public:
    CancelOnTimeout(IoObject& object, boost::asio::steady_timer& timer, std::chrono::steady_clock::duration timeout)
        : timer_(timer), token_(std::make_shared<char>()) {
        timer_.expires_after(timeout);
        timer_.async_wait([&object, alive = std::weak_ptr<char>(token_)](boost::system::error_code ec) {
            if (!ec && alive.lock()) object.cancel();
        });
    }
    ~CancelOnTimeout() { timer_.cancel(); }
    CancelOnTimeout(const CancelOnTimeout&) = delete;
    CancelOnTimeout& operator=(const CancelOnTimeout&) = delete;

private:
    boost::asio::steady_timer& timer_;
    std::shared_ptr<char> token_;
};

}  // namespace platform::process
