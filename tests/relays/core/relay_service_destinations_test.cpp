// The relay service with destination rules, run in this process: refusals
// reach the log at most once per client address per period, an allowed
// literal is carried, and rules are only for a service without a route.
#include "service_runner.h"
#include "socks_test_client.h"
#include "test_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Talks SOCKS5 to a relay service over loopback and judges it by the reply code a client gets and
// by the text of the service's log. config_allowing turns a rule text into a config, reply_from
// makes one whole attempt from a chosen client address, and count_of tallies log lines. The client
// address matters because refusals are logged per address: a new one gets its own line, a repeated
// one may be held back. The last test serves nobody and expects listen itself to fail.
constexpr const char* kUser = "client-user";
constexpr const char* kPassword = "client-secret-5512";

relays::ServiceConfig config_allowing(const std::string& networks)
{
    std::string error;
    auto rules = relays::DestinationRules::parse_networks(networks, error);
    EXPECT_TRUE(rules) << error;
    relays::ServiceConfig config;
    config.client_login = {kUser, kPassword};
    // No host rule is given, so a requested name matches nothing. If the text does not parse, the
    // failure is recorded above and the test goes on without rules instead of reading an empty
    // optional.
    config.destinations = relays::DestinationRules({}, rules.value_or(std::vector<relays::NetworkRule>{}));
    return config;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// -2 means the client could not even connect; it lies outside the one-byte SOCKS5 reply codes, so
// no expected code matches it.
int reply_from(const std::string& source, uint16_t service_port, const std::string& host, uint16_t port)
{
    auto socket = TestSocket::connect_from(source, service_port);
    if (!socket)
        return -2;
    return socks5_connect_typed(*socket, kUser, kPassword, host, port).reply;
}

TEST(RelayServiceDestinations, CarriesWhatARuleAllowsAndRefusesTheRest)
{
    auto server = TestHttpServer::start(nullptr);
    ASSERT_TRUE(server);
    ServiceRunner service(config_allowing("127.0.0.1/32:" + std::to_string(server->port())));
    ASSERT_TRUE(service.running()) << service.error();

    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    ASSERT_EQ(socks5_connect_typed(*socket, kUser, kPassword, "127.0.0.1", server->port()).reply, 0) << service.log();
    ASSERT_TRUE(socket->send(http_get("/ok")));
    EXPECT_NE(socket->receive_all().find("200"), std::string::npos);

    // Reply 2 is "not allowed by ruleset". Each attempt comes from another client address, or the
    // per-address limit could keep the later reasons out of the log checked below.
    EXPECT_EQ(reply_from("127.0.0.1", service.port(), "127.0.0.1", static_cast<uint16_t>(server->port() + 1)), 2);
    EXPECT_EQ(reply_from("127.0.0.2", service.port(), "127.0.0.2", server->port()), 2);
    EXPECT_EQ(reply_from("127.0.0.3", service.port(), "localhost", server->port()), 2);
    std::string log = service.log();
    EXPECT_NE(log.find("refused: loopback address 127.0.0.1, whose allowed_networks rule does not allow port " +
                       std::to_string(server->port() + 1)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("refused: loopback address 127.0.0.2"), std::string::npos) << log;
    EXPECT_NE(log.find("localhost:" + std::to_string(server->port()) +
                       " refused: no allowed_destinations rule names this host"),
              std::string::npos)
        << log;
}

TEST(RelayServiceDestinations, LogsRefusalsAtMostOncePerClientAddressPerPeriod)
{
    relays::ServiceConfig config = config_allowing("127.0.0.1/32:9");
    config.refusal_log_period = 400ms;
    ServiceRunner service(config);
    ASSERT_TRUE(service.running()) << service.error();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reply_from("127.0.0.5", service.port(), "10.0.0.1", 443), 2);
    EXPECT_EQ(reply_from("127.0.0.5", service.port(), "blocked.example", 443), 2);
    EXPECT_EQ(reply_from("127.0.0.5", service.port(), "::1", 80), 2);
    EXPECT_EQ(reply_from("127.0.0.6", service.port(), "169.254.169.254", 80), 2);
    const bool within_period = std::chrono::steady_clock::now() - start < 350ms;
    std::string log = service.log();
    if (within_period) {
        EXPECT_EQ(count_of(log, " refused: "), 2u) << log;
        EXPECT_NE(log.find("127.0.0.5:"), std::string::npos);
        EXPECT_NE(log.find("to 10.0.0.1:443 refused: private address 10.0.0.1"), std::string::npos) << log;
        EXPECT_EQ(log.find("blocked.example"), std::string::npos) << log;
        EXPECT_NE(log.find("to 169.254.169.254:80 refused: link-local address 169.254.169.254, which no "
                           "allowed_networks rule names (2 more refusals since the last one logged left out)"),
                  std::string::npos)
            << log;
    }
    std::this_thread::sleep_for(450ms);
    EXPECT_EQ(reply_from("127.0.0.5", service.port(), "blocked.example", 443), 2);
    log = service.log();
    EXPECT_NE(log.find("to blocked.example:443 refused: no allowed_destinations rule names this host"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(kUser), std::string::npos);
}

TEST(RelayServiceDestinations, AreOnlyForAServiceWithoutARoute)
{
    relays::ServiceConfig config = config_allowing("127.0.0.1/32");
    config.route = {relays::Hop{relays::HopKind::socks5, "127.0.0.1", 1080, std::nullopt}};
    std::string error;
    EXPECT_FALSE(relays::RelayService::listen(config, error));
    EXPECT_NE(error.find("without a route"), std::string::npos) << error;
}

} // namespace
