// qupdate-relay behind a real HAProxy in TCP mode, started here with a
// configuration written here: HAProxy sends the PROXY protocol (v1 and v2,
// to the plain and the TLS listener) and checks GET /health. Clients come
// to HAProxy from addresses of their own (127.0.0.2, 127.0.0.3), which the
// relay server must see through it.
#include "haproxy_process.h"
#include "net.h"
#include "relay_server_process.h"
#include "service_runner.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kRelayHost = "relay.test";

class RelayServerBehindHaproxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        certificates_ = make_test_certificates(dir_.path(), "Relay Balancer Test CA", {kRelayHost});
        ASSERT_TRUE(certificates_);
        ASSERT_EQ(::chmod(certificates_->key_file.c_str(), 0600), 0);
        target_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(target_);
        options_.allowed_networks = "127.0.0.1/32:" + std::to_string(target_->port());
        options_.tls_certificate_file = certificates_->cert_file;
        options_.tls_key_file = certificates_->key_file;
        options_.settings = {"proxy_protocol=1", "tls_proxy_protocol=1", "trusted_proxies=127.0.0.1",
                             "loopback_clients_unlimited=0", "max_connections_per_address=2",
                             "handshake_timeout_ms=20000", "drain_timeout_ms=20000", "health_listen_port=0"};
        relay_ = start_relay_server(dir_.path(), options_);
        ASSERT_TRUE(relay_);
        ASSERT_NE(relay_->health_port, 0);
        v1_port_ = free_tcp_port();
        v2_port_ = free_tcp_port();
        bare_port_ = free_tcp_port();
        tls_port_ = free_tcp_port();
        haproxy_ = HaproxyProcess::start(dir_.path(), haproxy_config());
        ASSERT_TRUE(haproxy_) << read_file(dir_.file("haproxy.log"));
        for (const char* backend : {"relay_v1", "relay_v2", "relay_tls"})
            ASSERT_TRUE(haproxy_->wait_for_status(backend, "relay", "UP", 5s))
                << backend << " " << haproxy_->server_status(backend, "relay");
    }

    // Three ways to the plain listener (send-proxy, send-proxy-v2, and no
    // header at all) and one to the TLS listener (send-proxy-v2), each
    // checked with GET /health on the server's health port.
    std::string haproxy_config() const
    {
        std::string relay = "127.0.0.1:" + std::to_string(relay_->port);
        std::string check = " check port " + std::to_string(relay_->health_port) + " inter 200 fall 2 rise 1";
        std::string text = "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 30s\n  timeout server 30s\n"
                           "  option httpchk GET /health\n\n";
        struct Way {
            const char* name;
            uint16_t port;
            std::string server;
        };
        const Way ways[] = {
            {"relay_v1", v1_port_, relay + " send-proxy"},
            {"relay_v2", v2_port_, relay + " send-proxy-v2"},
            {"relay_bare", bare_port_, relay},
            {"relay_tls", tls_port_, "127.0.0.1:" + std::to_string(relay_->tls_port) + " send-proxy-v2"},
        };
        for (const Way& way : ways) {
            text += std::string("frontend ") + way.name + "_in\n  bind 127.0.0.1:" + std::to_string(way.port) +
                    "\n  default_backend " + way.name + "\n\nbackend " + way.name + "\n  server relay " + way.server +
                    check + "\n\n";
        }
        return text;
    }

    std::string log() { return read_file(relay_->log_path); }

    // A client from `source` through HAProxy's `port`, past its greeting.
    std::optional<TestSocket> greeted(const char* source, uint16_t port, int* method = nullptr)
    {
        return greeted_client(source, port, "", method);
    }

    // A client from `source` through HAProxy's `port` that fetches
    // `bytes` through the relay: true when all of them came.
    bool served(const char* source, uint16_t port, size_t bytes = 100000)
    {
        auto socket = TestSocket::connect_from(source, port, 5s);
        if (!socket ||
            socks5_connect(*socket, options_.user, options_.password, "127.0.0.1", target_->port()).reply != 0)
            return false;
        if (!socket->send(http_get("/large/" + std::to_string(bytes))))
            return false;
        std::string response = socket->receive_all();
        size_t end = response.find("\r\n\r\n");
        return end != std::string::npos && response.size() - end - 4 == bytes;
    }

    TempDir dir_;
    std::optional<TestCertificates> certificates_;
    std::optional<TestHttpServer> target_;
    RelayServerOptions options_;
    std::optional<RelayServerProcess> relay_;
    uint16_t v1_port_ = 0;
    uint16_t v2_port_ = 0;
    uint16_t bare_port_ = 0;
    uint16_t tls_port_ = 0;
    std::optional<HaproxyProcess> haproxy_;
};

TEST_F(RelayServerBehindHaproxy, TheRealClientAddressReachesThePerAddressLimitAndTheLog)
{
    // 127.0.0.2 takes its two slots, one through each header version.
    std::vector<TestSocket> holding;
    for (uint16_t port : {v1_port_, v2_port_}) {
        auto client = greeted("127.0.0.2", port);
        ASSERT_TRUE(client) << log();
        holding.push_back(std::move(*client));
    }
    int method = 0;
    EXPECT_FALSE(greeted("127.0.0.2", v1_port_, &method));
    EXPECT_EQ(method, 0xFF);
    EXPECT_FALSE(greeted("127.0.0.2", v2_port_, &method));
    EXPECT_EQ(method, 0xFF);
    // 127.0.0.3 comes through the same HAProxy and is served.
    EXPECT_TRUE(served("127.0.0.3", v1_port_)) << log();
    EXPECT_TRUE(served("127.0.0.3", v2_port_)) << log();

    std::string text = log();
    EXPECT_EQ(count_of(text, "127.0.0.2 refused: 2 connections open from this address"), 1u) << text;
    EXPECT_EQ(count_of(text, " 127.0.0.2:"), 2u) << text;  // its two accepted lines, nothing else names it so
    EXPECT_EQ(count_of(text, "accepted (PROXY v1 from 127.0.0.1:"), 2u) << text;
    EXPECT_EQ(count_of(text, "accepted (PROXY v2 from 127.0.0.1:"), 2u) << text;
    EXPECT_EQ(count_of(text, "127.0.0.1 refused"), 0u) << text;
}

TEST_F(RelayServerBehindHaproxy, ManyClientsAtOnceAreEachServedUnderTheirOwnAddress)
{
    // 24 clients from 24 addresses at once, half through each header
    // version, each within its address's limit of two.
    constexpr int kClients = 24;
    std::vector<std::thread> threads;
    std::vector<int> whole(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([this, i, &whole] {
            std::string source = "127.0.1." + std::to_string(i + 1);
            whole[i] = served(source.c_str(), i % 2 ? v2_port_ : v1_port_, 1000000);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // (The log keeps to 50 lines a second, so it is not counted here.)
    std::string text = log();
    for (int i = 0; i < kClients; ++i)
        EXPECT_TRUE(whole[i]) << i << "\n" << text;
    EXPECT_EQ(count_of(text, "refused"), 0u) << text;
    EXPECT_EQ(count_of(text, "dropped"), 0u) << text;
}

TEST_F(RelayServerBehindHaproxy, TheTlsListenerTakesTheHeaderBeforeItsHandshake)
{
    // The green channel's link over TLS, through HAProxy's TLS frontend.
    relays::ServiceConfig green;
    green.client_login = {"green-user", "green-secret-8812"};
    std::string error;
    relays::Hop hop{relays::HopKind::socks5, "127.0.0.1", tls_port_, relays::Login{options_.user, options_.password},
                    nullptr};
    hop.tls = relays::TlsContext::client({kRelayHost, certificates_->ca_file, "", ""}, error);
    ASSERT_TRUE(hop.tls) << error;
    green.route = {hop};
    ServiceRunner runner(green);
    ASSERT_TRUE(runner.running()) << runner.error();
    for (int i = 0; i < 3; ++i) {
        auto client = TestSocket::connect(runner.port());
        ASSERT_TRUE(client);
        ASSERT_EQ(socks5_connect(*client, "green-user", "green-secret-8812", "127.0.0.1", target_->port()).reply, 0)
            << runner.log() << log() << read_file(dir_.file("haproxy.log"));
        ASSERT_TRUE(client->send(http_get("/large/300000")));
        std::string response = client->receive_all();
        EXPECT_EQ(response.size() - response.find("\r\n\r\n") - 4, 300000u);
    }
    EXPECT_EQ(count_of(log(), "accepted (PROXY v2 from 127.0.0.1:"), 3u) << log();
}

TEST_F(RelayServerBehindHaproxy, AClientWithoutAHeaderOrFromAnUntrustedAddressIsRefused)
{
    // HAProxy without send-proxy: the required header is missing.
    auto bare = TestSocket::connect_from("127.0.0.2", bare_port_, 5s);
    ASSERT_TRUE(bare);
    ASSERT_TRUE(bare->send(std::string{5, 1, 2}));
    EXPECT_TRUE(bare->receive(1).empty());
    // Straight to the relay from an address HAProxy does not have, with a
    // header claiming to be someone else.
    auto forged = TestSocket::connect_from("127.0.0.2", relay_->port, 5s);
    ASSERT_TRUE(forged);
    ASSERT_TRUE(forged->send("PROXY TCP4 192.0.2.1 127.0.0.1 1000 1080\r\n" + std::string{5, 1, 2}));
    EXPECT_TRUE(forged->receive(1).empty());
    EXPECT_TRUE(forged->ended());
    std::string text = log();
    EXPECT_EQ(count_of(text, "dropped: no valid PROXY header: not a PROXY protocol header"), 1u) << text;
    EXPECT_EQ(count_of(text, "127.0.0.2:"), 1u) << text;
    EXPECT_EQ(count_of(text, "refused: not in trusted_proxies"), 1u) << text;
    EXPECT_EQ(count_of(text, "192.0.2.1"), 0u) << text;
}

TEST_F(RelayServerBehindHaproxy, HaproxyMarksTheServerDownWhileItDrains)
{
    // A transfer in flight keeps the drain going.
    auto transfer = TestSocket::connect_from("127.0.0.2", v1_port_, 5s);
    ASSERT_TRUE(transfer);
    ASSERT_EQ(socks5_connect(*transfer, options_.user, options_.password, "127.0.0.1", target_->port()).reply, 0);
    relay_->process.signal(SIGTERM);
    EXPECT_TRUE(haproxy_->wait_for_status("relay_v1", "relay", "DOWN", 5s))
        << haproxy_->server_status("relay_v1", "relay") << "\n" << log();
    EXPECT_TRUE(haproxy_->wait_for_status("relay_tls", "relay", "DOWN", 5s));
    auto health = TestSocket::connect(relay_->health_port, 5s);
    ASSERT_TRUE(health);
    ASSERT_TRUE(health->send("GET /health HTTP/1.0\r\n\r\n"));
    std::string answer = health->receive_all();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_NE(answer.find("draining"), std::string::npos) << answer;
    // The transfer under way still ends whole.
    ASSERT_TRUE(transfer->send(http_get("/large/200000")));
    std::string response = transfer->receive_all();
    EXPECT_EQ(response.size() - response.find("\r\n\r\n") - 4, 200000u) << log();
}

} // namespace
