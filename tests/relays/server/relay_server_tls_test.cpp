// The relay server's TLS listener as a process: set up from its settings
// (certificate, key, port), serving a link over TLS beside the plain
// listener on every loop, refusing a key that others may read, and printing
// the pin the tool's settings take.
#include "relay_server_process.h"
#include "service_runner.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// The certificate is issued for this name and the client is told to expect it, while the
// connection itself goes to 127.0.0.1. Both uses must stay the same for the TLS handshake to
// succeed.
constexpr const char* kRelayHost = "relay.test";

class RelayServerTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        certificates_ = make_test_certificates(dir_.path(), "Relay Server TLS Test CA", {kRelayHost});
        ASSERT_TRUE(certificates_);
        // The server refuses a key that other users may read, so the mode is set here for the
        // tests that expect it to start.
        ASSERT_EQ(::chmod(certificates_->key_file.c_str(), 0600), 0);
        target_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(target_);
    }

    RelayServerOptions tls_options() const
    {
        RelayServerOptions options;
        options.allowed_networks = "127.0.0.1/32:" + std::to_string(target_->port());
        options.tls_certificate_file = certificates_->cert_file;
        options.tls_key_file = certificates_->key_file;
        return options;
    }

    // The green channel's endpoint in this process, reaching the server's
    // TLS port as the tool's settings say.
    relays::ServiceConfig green_config(const RelayServerOptions& server, uint16_t tls_port,
                                       const std::string& pin = "") const
    {
        // Two logins are in play: client_login is what the test's client presents to this
        // endpoint, and the hop's login is what this endpoint presents to the relay server.
        relays::ServiceConfig config;
        config.client_login = {"green-user", "green-secret-8812"};
        std::string error;
        relays::Hop hop{relays::HopKind::socks5, "127.0.0.1", tls_port, relays::Login{server.user, server.password},
                        nullptr};
        hop.tls = relays::TlsContext::client({kRelayHost, certificates_->ca_file, "", pin}, error);
        config.route = {hop};
        return config;
    }

    // Members are destroyed in reverse order, so the directory holding the certificate files goes
    // last, after the target server has stopped.
    TempDir dir_;
    std::optional<TestCertificates> certificates_;
    std::optional<TestHttpServer> target_;
};

TEST_F(RelayServerTls, ServesTheLinkOverTlsOnEveryLoopBesideThePlainListener)
{
    RelayServerOptions options = tls_options();
    // Three workers for twelve connections in turn give the loops repeated chances to take one.
    // The test sees only that each connection is served, not which loop served it.
    options.settings = {"workers=3"};
    auto relay = start_relay_server(dir_.path(), options);
    ASSERT_TRUE(relay);
    ASSERT_NE(relay->tls_port, 0);
    // The pin comes from the very certificate file the server is given, so the client's
    // expectation and the served key agree.
    std::string pin = relays::public_key_pin_of_certificate_file(certificates_->cert_file);
    ServiceRunner green(green_config(options, relay->tls_port, pin));
    ASSERT_TRUE(green.running()) << green.error();
    for (int i = 0; i < 12; ++i) {
        auto client = TestSocket::connect(green.port());
        ASSERT_TRUE(client);
        // Reply 0 is SOCKS5 success. The request passes through the green endpoint and then the
        // relay, so both logs are shown on failure.
        ASSERT_EQ(socks5_connect(*client, "green-user", "green-secret-8812", "127.0.0.1", target_->port()).reply, 0)
            << green.log() << read_file(relay->log_path);
        ASSERT_TRUE(client->send(http_get("/large/1000000")));
        // The received bytes include the response head as well as the body, hence a lower bound
        // and not an exact size.
        EXPECT_GE(client->receive_all().size(), 1000000u);
    }
    // The plain listener serves as before.
    auto plain = TestSocket::connect(relay->port);
    ASSERT_TRUE(plain);
    EXPECT_EQ(socks5_connect(*plain, options.user, options.password, "127.0.0.1", target_->port()).reply, 0);
    // Checked last, so that the log already covers the logins made over TLS and the plain one.
    EXPECT_EQ(read_file(relay->log_path).find(options.password), std::string::npos);
}

TEST_F(RelayServerTls, ServesTheTlsListenerAloneWithThePlainOneOff)
{
    RelayServerOptions options = tls_options();
    TempDir dir;
    std::string settings = dir.file("relay.ini");
    // Port 0 lets the system choose a free port, which the test then has to learn from the
    // server's output. The run_as line is added only when the test itself runs as root.
    ASSERT_TRUE(write_file(settings, "[Settings]\nuser=" + options.user + "\npassword=" + options.password +
                                         "\nallowed_networks=" + options.allowed_networks +
                                         "\nlisten_port=off\ntls_listen_port=0\ntls_certificate_file=" +
                                         options.tls_certificate_file + "\ntls_key_file=" + options.tls_key_file +
                                         (::geteuid() == 0 ? "\nrun_as=nobody\n" : "\n")));
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    ChildProcess::Options child_options;
    child_options.capture_stdout = true;
    child_options.stderr_path = dir.file("relay.log");
    auto child = ChildProcess::start({relay_server_program(), "--settings", settings}, child_options);
    ASSERT_TRUE(child);
    std::optional<std::string> line = child->read_line(10s);
    ASSERT_TRUE(line) << read_file(child_options.stderr_path);
    const std::string prefix = "listening for TLS on 127.0.0.1:";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The first line printed must already be the TLS one, as the plain listener is off.
    ASSERT_EQ(line->rfind(prefix, 0), 0u) << *line;
    uint16_t tls_port = static_cast<uint16_t>(std::stoi(line->substr(prefix.size())));
    ServiceRunner green(green_config(options, tls_port));
    auto client = TestSocket::connect(green.port());
    ASSERT_TRUE(client);
    EXPECT_EQ(socks5_connect(*client, "green-user", "green-secret-8812", "127.0.0.1", target_->port()).reply, 0)
        << green.log() << read_file(child_options.stderr_path);
}

TEST_F(RelayServerTls, RefusesAKeyOthersMayRead)
{
    // Undoes the fixture's 0600 by adding read permission for the group and others. The message
    // checked at the end ties the failed start to this change.
    ASSERT_EQ(::chmod(certificates_->key_file.c_str(), 0644), 0);
    TempDir dir;
    ChildProcess::Options options;
    options.capture_stdout = true;
    options.stderr_path = dir.file("stderr.txt");
    std::string settings = dir.file("relay.ini");
    ASSERT_TRUE(write_file(settings, std::string("[Settings]\nuser=u\npassword=p\ntls_listen_port=0\n") +
                                         "tls_certificate_file=" + certificates_->cert_file +
                                         "\ntls_key_file=" + certificates_->key_file + "\n" +
                                         (::geteuid() == 0 ? "run_as=nobody\n" : "")));
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    auto child = ChildProcess::start({relay_server_program(), "--settings", settings}, options);
    ASSERT_TRUE(child);
    std::optional<int> status = child->wait(10s);
    ASSERT_TRUE(status);
    // WEXITSTATUS means something only after a normal exit, so a server killed by a signal fails
    // here too.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_NE(read_file(options.stderr_path).find("other users may read the key"), std::string::npos)
        << read_file(options.stderr_path);
}

TEST_F(RelayServerTls, PrintsThePinOfACertificate)
{
    ChildProcess::Options options;
    options.capture_stdout = true;
    auto child = ChildProcess::start({relay_server_program(), "--pin", certificates_->cert_file}, options);
    ASSERT_TRUE(child);
    std::optional<std::string> line = child->read_line(10s);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, relays::public_key_pin_of_certificate_file(certificates_->cert_file));
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups, so 44
    // characters with padding.
    EXPECT_EQ(line->size(), 44u) << "base64 of 32 bytes";
    // Nothing creates none.pem, so the same option must end with a failure status.
    auto missing = ChildProcess::start({relay_server_program(), "--pin", dir_.file("none.pem")}, options);
    ASSERT_TRUE(missing);
    std::optional<int> status = missing->wait(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
}

} // namespace
