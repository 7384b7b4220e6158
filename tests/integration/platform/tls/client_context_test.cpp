/*
 * Checks which servers a TLS context made from the settings accepts, by fetching a page over HTTPS
 * from a local server. The suite first makes three separate CAs and one certificate with a foreign
 * host name. Each fetch() then starts a server with a chosen certificate, builds a new context and
 * returns the body, while a failed handshake surfaces as a ConnectionError.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/http/errors.hpp"
#include "platform/http/plain_transport.hpp"
#include "platform/tls/client_context.hpp"
#include "support/common/temp_dir.hpp"
#include "support/http_server/local_http_server.hpp"

namespace platform::tls {
namespace {

namespace http = platform::http;
using test_support::LocalHttpServer;
using test_support::TestCa;

// The settings file writes line breaks of the certificate value as the two characters "\n".
std::string as_setting(const std::string& pem) {
    std::string out;
    // A PEM line "AB" with its line break becomes four characters: A, B, a backslash and n.
    for (char c : pem) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// A server certificate signed by `ca` for a host name that is not the one the tests connect to.
TestCa for_other_host(const std::filesystem::path& dir, const TestCa& ca) {
    const auto key = dir / "other.key", csr = dir / "other.csr", ext = dir / "other.ext", pem = dir / "other.pem";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // openssl reads it.
    std::ofstream(ext) << "subjectAltName=DNS:elsewhere.invalid\n";
    // The signing key is looked up as first-ca.key, so `ca` must be the one made under the name
    // "first" in the same `dir`. The extension file puts the host name into the signed
    // certificate.
    const std::string command = "openssl req -newkey rsa:2048 -nodes -subj /CN=elsewhere.invalid -keyout '" +
                                key.string() + "' -out '" + csr.string() + "' 2>/dev/null && openssl x509 -req -in '" +
                                csr.string() + "' -CA '" + ca.ca_pem.string() + "' -CAkey '" +
                                (dir / "first-ca.key").string() + "' -CAcreateserial -days 2 -extfile '" +
                                ext.string() + "' -out '" + pem.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a certificate: " + command);
    return {ca.ca_pem, pem, key};
}

class TlsContext : public ::testing::Test {
protected:
    // Runs once for the whole suite, since making keys is slow. first_ must exist before
    // other_host_, which its CA signs.
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir("zat-tls");
        first_ = test_support::make_test_ca(dir_->path(), "first");
        second_ = test_support::make_test_ca(dir_->path(), "second");
        third_ = test_support::make_test_ca(dir_->path(), "third");
        other_host_ = for_other_host(dir_->path(), first_);
    }
    static void TearDownTestSuite() { delete dir_; }

    // Fetches "/" from a server with that certificate through a context made of the settings.
    static std::string fetch(const TestCa& server_certificate, bool verify_ssl,
                             const std::optional<std::string>& certificate) {
        LocalHttpServer server(server_certificate.server_pem, server_certificate.server_key);
        server.server().Get(
            "/", [](const httplib::Request&, httplib::Response& r) { r.set_content("hello", "text/plain"); });
        http::TransportOptions options;
        options.tls = create_ssl_context(verify_ssl, certificate);
        http::Request request;
        // Connects by the name localhost, which the host name check compares with the certificate.
        request.url = server.url("localhost") + "/";
        return http::make_plain_transport(options)->handle_request(request).body;
    }

    static std::string pem(const TestCa& ca) { return as_setting(test_support::read_file(ca.ca_pem)); }

    static inline test_support::TempDir* dir_;
    static inline TestCa first_, second_, third_, other_host_;
};

TEST_F(TlsContext, TrustsExactlyTheCertificatesOfTheSetting) {
    EXPECT_EQ(fetch(first_, true, pem(first_)), "hello");
    // Two PEM texts joined end to end form one setting, and both CAs must then be trusted.
    const std::string both = pem(first_) + pem(second_);
    EXPECT_EQ(fetch(first_, true, both), "hello");
    EXPECT_EQ(fetch(second_, true, both), "hello");
    EXPECT_THROW(fetch(third_, true, both), http::ConnectionError);
}

TEST_F(TlsContext, WithoutACertificateTrustsOnlyTheSystemStore) {
    // The CA was made for this run, so the system store cannot know it.
    EXPECT_THROW(fetch(first_, true, std::nullopt), http::ConnectionError);
    EXPECT_THROW(fetch(first_, true, ""), http::ConnectionError);
}

TEST_F(TlsContext, RefusesAServerCertificateForAnotherHostName) {
    // The signing CA is trusted here, which leaves the name elsewhere.invalid as the reason for
    // the refusal.
    EXPECT_THROW(fetch(other_host_, true, pem(first_)), http::ConnectionError);
}

TEST_F(TlsContext, VerificationOffConnectsToACertificateSignedByNone) {
    // The setting names a CA that did not sign this certificate, so success shows that the setting
    // is not enforced when verification is off.
    EXPECT_EQ(fetch(third_, false, pem(first_)), "hello");
    EXPECT_EQ(fetch(other_host_, false, std::nullopt), "hello");
    EXPECT_FALSE(verifies_server(create_ssl_context(false)));
    EXPECT_TRUE(verifies_server(create_ssl_context(true)));
}

TEST_F(TlsContext, RefusesCertificateSettingsThatAreNotPem) {
    // The first value has no PEM markers; the second has them, but no certificate between them.
    for (const std::string bad :
         {"not a certificate", "-----BEGIN CERTIFICATE-----\\nAAAA\\n-----END CERTIFICATE-----"}) {
        EXPECT_THROW(create_ssl_context(true, bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace platform::tls
