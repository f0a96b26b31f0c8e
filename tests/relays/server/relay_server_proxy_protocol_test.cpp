// qupdate-relay as a real process behind a balancer that this test plays
// from 127.0.0.1, writing PROXY protocol headers by hand: the header's
// client is the one every per-client rule counts and the log names; a
// malformed, missing, slow or untrusted header drops the connection.
#include "relay_server_process.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kBalancer = "127.0.0.1";
constexpr const char* kStranger = "127.0.0.2";

std::string v1_header(const std::string& client, int port = 40000)
{
    return "PROXY TCP4 " + client + " 127.0.0.1 " + std::to_string(port) + " 1080\r\n";
}

// A version 2 PROXY (or LOCAL) block for an IPv4 client.
std::string v2_header(const std::string& client, int port = 40000, bool local = false)
{
    std::string block("\r\n\r\n\0\r\nQUIT\n", 12);
    block += local ? '\x20' : '\x21';
    block += local ? '\x00' : '\x11';
    if (local)
        return block + std::string("\0\0", 2);
    block += std::string("\0\x0c", 2);
    unsigned a, b, c, d;
    std::sscanf(client.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    block += {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
    block += std::string("\x7f\0\0\x01", 4);
    block += {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF), '\x04', '\x38'};
    return block;
}

class RelayServerProxyProtocol : public ::testing::Test {
protected:
    void start(std::vector<std::string> settings = {})
    {
        target_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(target_);
        settings.insert(settings.end(), {"proxy_protocol=1", "trusted_proxies=127.0.0.1/32",
                                         "loopback_clients_unlimited=0"});
        options_.settings = settings;
        options_.allowed_networks = "127.0.0.1/32:" + std::to_string(target_->port());
        relay_ = start_relay_server(dir_.path(), options_);
        ASSERT_TRUE(relay_);
    }

    std::string log() { return read_file(relay_->log_path); }

    // A connection from `source` that sends `header` and then a greeting;
    // the method the server chose (-1: none, the stream ended).
    std::optional<TestSocket> greeted(const char* source, const std::string& header, int* method = nullptr)
    {
        return greeted_client(source, relay_->port, header, method);
    }

    // A client behind the balancer that logs in with `password` and, when
    // let in, fetches 100000 bytes: the SOCKS5 answers, and whether the
    // bytes all came.
    bool served(const std::string& header, const std::string& password, Socks5Answers* answers = nullptr)
    {
        auto socket = TestSocket::connect_from(kBalancer, relay_->port, 5s);
        if (!socket || !socket->send(header))
            return false;
        Socks5Answers got = socks5_connect(*socket, options_.user, password, "127.0.0.1", target_->port());
        if (answers)
            *answers = got;
        if (got.reply != 0)
            return false;
        if (!socket->send(http_get("/large/100000")))
            return false;
        std::string response = socket->receive_all();
        size_t end = response.find("\r\n\r\n");
        return end != std::string::npos && response.size() - end - 4 == 100000;
    }

    // True when a connection that sends `bytes` first is closed without a
    // byte of answer.
    bool dropped(const char* source, const std::string& bytes)
    {
        auto socket = TestSocket::connect_from(source, relay_->port, 5s);
        if (!socket)
            return false;
        socket->send(bytes);
        return socket->receive(1).empty() && socket->ended();
    }

    TempDir dir_;
    std::optional<TestHttpServer> target_;
    RelayServerOptions options_;
    std::optional<RelayServerProcess> relay_;
};

TEST_F(RelayServerProxyProtocol, TheHeadersClientIsTheOneThePerAddressLimitCountsAndTheLogNames)
{
    start({"max_connections_per_address=2", "handshake_timeout_ms=20000"});
    // Two clients of 203.0.113.7 (one per header version) take its slots.
    std::vector<TestSocket> holding;
    for (const std::string& header : {v1_header("203.0.113.7", 40001), v2_header("203.0.113.7", 40002)}) {
        auto client = greeted(kBalancer, header);
        ASSERT_TRUE(client) << log();
        holding.push_back(std::move(*client));
    }
    // Its third is refused, though the balancer's address has room...
    int method = 0;
    EXPECT_FALSE(greeted(kBalancer, v1_header("203.0.113.7", 40003), &method));
    EXPECT_EQ(method, 0xFF);
    // ...and another client of the same balancer is served in full.
    EXPECT_TRUE(served(v2_header("203.0.113.8", 40004), options_.password)) << log();
    EXPECT_TRUE(served(v1_header("203.0.113.9", 40005), options_.password)) << log();

    std::string text = log();
    EXPECT_EQ(count_of(text, "203.0.113.7 refused: 2 connections open from this address"), 1u) << text;
    EXPECT_EQ(count_of(text, " 203.0.113.7:40001 accepted (PROXY v1 from 127.0.0.1:"), 1u) << text;
    EXPECT_EQ(count_of(text, " 203.0.113.7:40002 accepted (PROXY v2 from 127.0.0.1:"), 1u) << text;
    EXPECT_EQ(count_of(text, " 203.0.113.8:40004 to 127.0.0.1:"), 2u) << text;  // open, done
    EXPECT_EQ(count_of(text, "127.0.0.1 refused"), 0u) << text;
}

TEST_F(RelayServerProxyProtocol, WrongLoginsMakeTheHeadersClientBackOffAndNoOtherClientOfTheBalancer)
{
    start({"login_failures_allowed=2", "login_backoff_max_ms=60000"});
    Socks5Answers answers;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(served(v1_header("198.51.100.4"), "guess-1", &answers));
        EXPECT_EQ(answers.login_status, 1);
    }
    // Refused before its login now, even the right one.
    EXPECT_FALSE(served(v1_header("198.51.100.4"), options_.password, &answers));
    EXPECT_NE(answers.method, 2);
    EXPECT_TRUE(served(v1_header("198.51.100.5"), options_.password)) << log();
    EXPECT_TRUE(served(v2_header("198.51.100.6"), options_.password)) << log();
    EXPECT_EQ(count_of(log(), "198.51.100.4 backs off"), 1u) << log();
    EXPECT_EQ(count_of(log(), "127.0.0.1 backs off"), 0u) << log();
}

TEST_F(RelayServerProxyProtocol, AMalformedOrMissingHeaderFromTheBalancerDropsTheConnection)
{
    start();
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"no header: a SOCKS5 greeting", std::string{5, 1, 2}, "no valid PROXY header: not a PROXY protocol header"},
        {"a malformed port", "PROXY TCP4 192.0.2.1 127.0.0.1 080 1080\r\n", "a version 1 line with a malformed port"},
        {"a lone LF", "PROXY TCP4 192.0.2.1 127.0.0.1 80 1080\n", "a version 1 line ended by a lone LF"},
        {"no CRLF within 107 bytes", "PROXY UNKNOWN " + std::string(120, 'x'), "without CRLF in its first 107"},
        {"a version 2 block of version 3", std::string("\r\n\r\n\0\r\nQUIT\n\x31\x11\0\0", 16), "other than 2"},
        {"the stream ends within the header", "PROXY TCP4 192.0.2.1", "the stream ended before a whole PROXY"},
    };
    for (const Case& c : cases) {
        auto socket = TestSocket::connect_from(kBalancer, relay_->port, 5s);
        ASSERT_TRUE(socket);
        ASSERT_TRUE(socket->send(c.bytes));
        if (std::string(c.what).starts_with("the stream ends"))
            socket->shutdown_sending();
        EXPECT_TRUE(socket->receive(1).empty()) << c.what;
        EXPECT_TRUE(socket->ended()) << c.what;
    }
    std::string text = log();
    for (const Case& c : cases)
        EXPECT_EQ(count_of(text, c.logged), 1u) << c.what << "\n" << text;
    // Nothing went on to a handshake.
    EXPECT_EQ(count_of(text, "accepted"), 0u) << text;
}

TEST_F(RelayServerProxyProtocol, AHeaderThatComesInPiecesIsTakenWholeAndOneThatStopsHalfWayTimesOut)
{
    start({"handshake_timeout_ms=1500"});
    std::string header = v2_header("192.0.2.44", 41000);
    auto socket = TestSocket::connect_from(kBalancer, relay_->port, 5s);
    ASSERT_TRUE(socket);
    for (char byte : header) {
        ASSERT_TRUE(socket->send(std::string(1, byte)));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(socks5_connect(*socket, options_.user, options_.password, "127.0.0.1", target_->port()).reply, 0)
        << log();

    auto half = TestSocket::connect_from(kBalancer, relay_->port, 5s);
    ASSERT_TRUE(half);
    ASSERT_TRUE(half->send(v1_header("192.0.2.45").substr(0, 20)));
    auto sent = SteadyClock::now();
    EXPECT_TRUE(half->receive(1).empty());
    EXPECT_TRUE(half->ended());
    EXPECT_GE(SteadyClock::now() - sent, 1200ms);
    EXPECT_LT(SteadyClock::now() - sent, 4s);
    std::string text = log();
    EXPECT_EQ(count_of(text, " 192.0.2.44:41000 accepted (PROXY v2 from 127.0.0.1:"), 1u) << text;
    EXPECT_EQ(count_of(text, "dropped: no whole PROXY header within the handshake time-out"), 1u) << text;
}

TEST_F(RelayServerProxyProtocol, AClientFromAnAddressNotTrustedIsDroppedWhateverItSends)
{
    start();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(dropped(kStranger, v1_header("192.0.2.1"))) << i;
        EXPECT_TRUE(dropped(kStranger, std::string{5, 1, 2})) << i;
    }
    std::string text = log();
    // Ten refusals, logged once.
    EXPECT_EQ(count_of(text, "127.0.0.2:"), 1u) << text;
    EXPECT_EQ(count_of(text, "refused: not in trusted_proxies"), 1u) << text;
    EXPECT_EQ(count_of(text, "192.0.2.1"), 0u) << text;
}

TEST_F(RelayServerProxyProtocol, TheBalancersOwnConnectionsCountAsTheBalancers)
{
    start({"max_connections_per_address=1", "handshake_timeout_ms=20000"});
    // LOCAL (a health check of the balancer's) and UNKNOWN name nobody: the
    // balancer is their client, held to its address's one slot.
    auto local = greeted(kBalancer, v2_header("", 0, true));
    ASSERT_TRUE(local) << log();
    int method = 0;
    EXPECT_FALSE(greeted(kBalancer, "PROXY UNKNOWN\r\n", &method));
    EXPECT_EQ(method, 0xFF);
    EXPECT_TRUE(served(v1_header("192.0.2.50"), options_.password)) << log();
    std::string text = log();
    EXPECT_EQ(count_of(text, "accepted (PROXY v2 from 127.0.0.1:"), 1u) << text;
    EXPECT_EQ(count_of(text, ", LOCAL: the balancer's own)"), 1u) << text;
    EXPECT_EQ(count_of(text, "127.0.0.1 refused: 1 connections open from this address"), 1u) << text;
}

} // namespace
