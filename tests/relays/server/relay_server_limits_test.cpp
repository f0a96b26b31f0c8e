// qupdate-relay as a real process against real SOCKS5 clients on loopback,
// some of them from a second loopback address (127.0.0.2): guessed logins
// make their address back off and no other, and one address cannot take
// more than its share of connections.
#include "relay_server_process.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kHere = "127.0.0.1";
constexpr const char* kOther = "127.0.0.2";
constexpr const char* kGuess = "guess-7731";

size_t body_size(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? 0 : response.size() - end - 4;
}

class RelayServerLimits : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& settings)
    {
        target_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(target_);
        // 127.0.0.1 and 127.0.0.2 stand in for two remote addresses here.
        options_.settings = settings;
        if (count_loopback_)
            options_.settings.push_back("loopback_clients_unlimited=0");
        options_.allowed_networks = "127.0.0.1/32:" + std::to_string(target_->port());
        relay_ = start_relay_server(dir_.path(), options_);
        ASSERT_TRUE(relay_);
    }

    std::string log() { return read_file(relay_->log_path); }

    // A whole SOCKS5 handshake from `source` with `password`.
    Socks5Answers attempt(const char* source, const std::string& password)
    {
        auto socket = TestSocket::connect_from(source, relay_->port, 5s);
        if (!socket)
            return {};
        return socks5_connect(*socket, options_.user, password, "127.0.0.1", target_->port());
    }

    // A client from `source` that logs in and fetches 100000 bytes through
    // the relay: true when all of them came.
    bool served(const char* source)
    {
        auto socket = TestSocket::connect_from(source, relay_->port, 5s);
        if (!socket)
            return false;
        if (socks5_connect(*socket, options_.user, options_.password, "127.0.0.1", target_->port()).reply != 0)
            return false;
        return socket->send(http_get("/large/100000")) && body_size(socket->receive_all()) == 100000;
    }

    // True when a client from `source` is refused before any login is read:
    // its greeting is answered with "no acceptable methods", or not at all,
    // and the stream ends, all within half a second.
    bool refused_at_once(const char* source)
    {
        auto started = SteadyClock::now();
        auto socket = TestSocket::connect_from(source, relay_->port, 2s);
        if (!socket)
            return false;
        bool greeted = socket->send(std::string{5, 1, 2});
        std::string method = greeted ? socket->receive(2) : std::string();
        bool refused = method.empty() || method == std::string({5, static_cast<char>(0xFF)});
        bool ended = !greeted || method.empty() || socket->ended();
        return refused && ended && SteadyClock::now() - started < 500ms;
    }

    // A client from `source` past its greeting (the server chose the
    // login), holding its connection open.
    std::optional<TestSocket> greeted(const char* source)
    {
        auto socket = TestSocket::connect_from(source, relay_->port, 5s);
        if (!socket || !socket->send(std::string{5, 1, 2}) || socket->receive(2) != std::string{5, 2})
            return std::nullopt;
        return socket;
    }

    TempDir dir_;
    std::optional<TestHttpServer> target_;
    RelayServerOptions options_;
    // False: loopback clients are what they are by default, local
    // forwarders the limits leave alone.
    bool count_loopback_ = true;
    std::optional<RelayServerProcess> relay_;
};

TEST_F(RelayServerLimits, GuessedLoginsMakeTheirAddressBackOffForAGrowingTimeAndNoOtherAddress)
{
    start({"login_failures_allowed=3", "login_failure_window_ms=60000", "login_backoff_max_ms=4000"});

    // Two guesses, then a third: the address backs off from then on.
    EXPECT_EQ(attempt(kHere, kGuess).login_status, 0x01);
    EXPECT_EQ(attempt(kHere, kGuess).login_status, 0x01);
    auto third_sent = SteadyClock::now();
    EXPECT_EQ(attempt(kHere, kGuess).login_status, 0x01);

    // Every client from it is refused before its login is read, even with
    // the right login, quickly, and the server costs no thread for it.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(refused_at_once(kHere)) << i << "\n" << log();
    Socks5Answers right = attempt(kHere, options_.password);
    EXPECT_NE(right.method, 2);
    EXPECT_EQ(right.login_status, -1);

    // The other address is served all the while, and its own wrong login is
    // only a wrong login.
    EXPECT_TRUE(served(kOther)) << log();
    EXPECT_EQ(attempt(kOther, kGuess).login_status, 0x01);
    EXPECT_TRUE(served(kOther)) << log();

    // The backoff ends after its second: the first client let in then
    // comes no sooner. A wrong login then doubles it.
    auto first_back = SteadyClock::now();
    Socks5Answers after;
    while (SteadyClock::now() - third_sent < 5s) {
        first_back = SteadyClock::now();
        after = attempt(kHere, kGuess);
        if (after.method == 2)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(after.login_status, 0x01);
    EXPECT_GE(first_back - third_sent, 1000ms);
    EXPECT_LT(first_back - third_sent, 2500ms);
    auto fourth_sent = first_back;
    EXPECT_TRUE(refused_at_once(kHere));
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(refused_at_once(kHere)) << "the second backoff lasts two seconds";
    EXPECT_TRUE(served(kOther));

    // Once it is over, the right login is served again.
    bool back = false;
    while (!back && SteadyClock::now() - fourth_sent < 6s) {
        back = served(kHere);
        if (!back)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(back) << log();
    EXPECT_GE(SteadyClock::now() - fourth_sent, 2000ms);

    std::string text = log();
    EXPECT_EQ(count_of(text, "127.0.0.1 backs off for 1000 ms after 3 wrong logins"), 1u) << text;
    EXPECT_EQ(count_of(text, "127.0.0.1 backs off for 2000 ms after 4 wrong logins"), 1u) << text;
    // Dozens of refusals, one line for them a minute.
    EXPECT_EQ(count_of(text, "127.0.0.1 refused: backing off"), 1u) << text;
    EXPECT_EQ(count_of(text, "127.0.0.2 refused"), 0u) << text;
    EXPECT_EQ(count_of(text, "127.0.0.2 backs off"), 0u) << text;
    EXPECT_EQ(text.find(kGuess), std::string::npos);
    EXPECT_EQ(text.find(options_.password), std::string::npos);
}

TEST_F(RelayServerLimits, ALoginThatComesWhileItsAddressBacksOffIsRefusedWhateverItIs)
{
    start({"login_failures_allowed=2", "login_backoff_max_ms=60000"});
    // Four clients let in at once, before any login; two of them guess.
    std::vector<TestSocket> clients;
    for (int i = 0; i < 4; ++i) {
        auto client = greeted(kHere);
        ASSERT_TRUE(client) << log();
        clients.push_back(std::move(*client));
    }
    std::string guess = std::string{1, static_cast<char>(options_.user.size())} + options_.user +
                        static_cast<char>(std::string(kGuess).size()) + kGuess;
    std::string right = std::string{1, static_cast<char>(options_.user.size())} + options_.user +
                        static_cast<char>(options_.password.size()) + options_.password;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clients[i].send(guess));
        EXPECT_EQ(clients[i].receive(2), std::string({1, 1}));
    }
    // The others now present the right login and are told it is wrong.
    for (int i = 2; i < 4; ++i) {
        ASSERT_TRUE(clients[i].send(right));
        EXPECT_EQ(clients[i].receive(2), std::string({1, 1})) << log();
        EXPECT_TRUE(clients[i].ended());
    }
    EXPECT_TRUE(served(kOther));
    std::string text = log();
    EXPECT_EQ(count_of(text, "127.0.0.1 backs off for 1000 ms after 2 wrong logins"), 1u) << text;
    EXPECT_EQ(text.find(options_.password), std::string::npos);
}

TEST_F(RelayServerLimits, OneAddressCannotTakeMoreThanItsConnectionsWhileAnotherStillConnects)
{
    start({"max_connections_per_address=3", "handshake_timeout_ms=20000"});
    std::vector<TestSocket> holding;
    for (int i = 0; i < 3; ++i) {
        auto client = greeted(kHere);
        ASSERT_TRUE(client) << log();
        holding.push_back(std::move(*client));
    }
    // The fourth from the same address is closed at once, again and again.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(refused_at_once(kHere)) << i << "\n" << log();
    // The other address has connections of its own, up to its limit too.
    std::vector<TestSocket> others;
    for (int i = 0; i < 2; ++i) {
        auto client = greeted(kOther);
        ASSERT_TRUE(client) << log();
        others.push_back(std::move(*client));
    }
    EXPECT_TRUE(served(kOther)) << log();
    EXPECT_TRUE(refused_at_once(kHere));

    // A connection that leaves frees its address's slot.
    holding.pop_back();
    bool back = false;
    auto left = SteadyClock::now();
    while (!back && SteadyClock::now() - left < 3s) {
        back = served(kHere);
        if (!back)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(back) << log();
    // Those held all the while were never disturbed: each goes on to its
    // login and target.
    for (TestSocket& socket : holding) {
        std::string rest = socks5_handshake_bytes(options_.user, options_.password, "127.0.0.1", target_->port());
        ASSERT_TRUE(socket.send(rest.substr(3)));
        std::string answers = socket.receive(12);
        ASSERT_EQ(answers.size(), 12u);
        EXPECT_EQ(answers[1], 0);
        EXPECT_EQ(answers[3], 0);
    }

    std::string text = log();
    EXPECT_EQ(count_of(text, "127.0.0.1 refused: 3 connections open from this address"), 1u) << text;
    EXPECT_EQ(count_of(text, "127.0.0.2 refused"), 0u) << text;
}

// kcptun-server in front of the server brings every enhanced-channel user
// from 127.0.0.1: by default such local forwarders are held neither to the
// per-address limit nor to a backoff that one user's wrong logins would
// start for all.
TEST_F(RelayServerLimits, LoopbackClientsAreLeftOutOfThePerAddressLimitsByDefault)
{
    count_loopback_ = false;
    start({"max_connections_per_address=2", "login_failures_allowed=2", "handshake_timeout_ms=20000"});
    std::vector<TestSocket> holding;
    for (int i = 0; i < 4; ++i) {
        auto client = greeted(kHere);
        ASSERT_TRUE(client) << i << "\n" << log();
        holding.push_back(std::move(*client));
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(attempt(kHere, kGuess).login_status, 0x01) << i;
    EXPECT_TRUE(served(kHere)) << log();
    EXPECT_EQ(count_of(log(), "backs off"), 0u) << log();
}

} // namespace

