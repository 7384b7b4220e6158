// "HOST:PORT" as an operator writes it for a server to listen on.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/http/listen_address.hpp"

namespace {

using platform::http::parse_listen_address;

TEST(ListenAddress, HostAndPortAsWritten) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    for (const Case& c : {Case{"127.0.0.1:9464", "127.0.0.1", 9464}, Case{"localhost:0", "localhost", 0},
                          Case{"[::1]:65535", "::1", 65535}, Case{"[::]:80", "::", 80}, Case{":9464", "", 9464}}) {
        const auto address = parse_listen_address(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(ListenAddress, RefusedWithTheTextAndTheReason) {
    for (const auto& [text, reason] : std::initializer_list<std::pair<const char*, const char*>>{
             {"127.0.0.1", "the port is missing"},
             {"127.0.0.1:", "the port must be"},
             {"127.0.0.1:65536", "the port must be"},
             {"127.0.0.1:-1", "the port must be"},
             {"127.0.0.1:80x", "the port must be"},
             {"::1:9464", "an IPv6 address goes in brackets"},
         }) {
        try {
            parse_listen_address(text);
            ADD_FAILURE() << text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + text + "'"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
}

}  // namespace
