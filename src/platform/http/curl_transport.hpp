#pragma once
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/http/curl_transfer.hpp"
#include "platform/http/transport.hpp"
#include "platform/http/transport_options.hpp"

namespace platform::http {

// The plain blocking transport: one request per call on the calling thread, over a pool of curl
// handles whose connections are kept open for the next request. Safe to use from several threads.
class CurlTransport : public Transport {
public:
    explicit CurlTransport(TransportOptions options = {});
    ~CurlTransport() override;

    Response handle_request(const Request& request) override;
    // Closes the pooled connections; the transport stays usable and opens new ones when needed.
    void close() override;
    const TransportOptions& options() const { return options_; }

private:
    class Lease;
    Response perform(CURL* easy, const Request& request);

    TransportOptions options_;
    ProxyDecisions proxies_;
    std::mutex mutex_;
    std::condition_variable handle_returned_;
    std::vector<EasyHandle> idle_;
    std::size_t in_use_ = 0;
};

}  // namespace platform::http
