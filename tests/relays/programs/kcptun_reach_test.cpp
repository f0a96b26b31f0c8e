// kcptun-client pointed at the first of the relay server's addresses whose
// kcptun-server answers: real kcptun-client and kcptun-server processes and
// a real relay server behind the one that listens.
#include "relay_peers.h"
#include "relays/programs_common/kcptun_reach.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using relays::programs::KcptunSettings;

constexpr char kKey[] = "reach-test-key";
const relaytest::RelayLogin kLogin{"relay-user", "relay-reach-pass"};

// The port is whatever start_kcptun_server() picked for this run, so the settings are built per
// test. The key has to be the one the server was started with.
KcptunSettings settings_for(uint16_t kcp_port)
{
    KcptunSettings settings;
    settings.program = "/usr/bin/kcptun-client";
    settings.server_port = kcp_port;
    settings.key = kKey;
    return settings;
}

// A relay server with kcptun-server in front of it on 127.0.0.1 alone.
class KcptunReachPeers : public ::testing::Test {
protected:
    // The relay server goes first because kcptun-server is told its port. A fatal failure here
    // makes gtest skip the test body, so the tests can dereference both peers unchecked.
    void SetUp() override
    {
        relay_ = relaytest::start_relay_server(kLogin, {});
        ASSERT_TRUE(relay_);
        kcptun_server_ = relaytest::start_kcptun_server(relay_->port, kKey, "127.0.0.1");
        ASSERT_TRUE(kcptun_server_);
    }

    // Members are destroyed in reverse order, so kcptun-server goes before the relay server it
    // hands connections to.
    std::optional<relaytest::RunningPeer> relay_;
    std::optional<relaytest::RunningPeer> kcptun_server_;
};

TEST_F(KcptunReachPeers, GoesPastAnAddressWhereNoKcptunServerAnswers)
{
    std::string reached;
    std::string error;
    auto client = relays::programs::start_kcptun_reaching(settings_for(kcptun_server_->port),
                                                           {"127.0.0.2", "127.0.0.1"}, 5s, 1500ms, reached, error);
    ASSERT_TRUE(client) << error;
    EXPECT_EQ(reached, "127.0.0.1");
}

TEST_F(KcptunReachPeers, NamesEveryAddressThatFailedWhenNoneAnswers)
{
    std::string reached;
    std::string error;
    // The right port on addresses where nothing listens.
    auto client = relays::programs::start_kcptun_reaching(settings_for(kcptun_server_->port),
                                                           {"127.0.0.2", "127.0.0.3"}, 5s, 1s, reached, error);
    EXPECT_FALSE(client);
    EXPECT_TRUE(reached.empty());
    EXPECT_NE(error.find("127.0.0.2: no answer through KCP"), std::string::npos) << error;
    EXPECT_NE(error.find("127.0.0.3: no answer through KCP"), std::string::npos) << error;
}

TEST(KcptunReach, ListsANameAddressesAndSaysWhenItDoesNotResolve)
{
    std::string error;
    EXPECT_EQ(relays::programs::kcptun_server_addresses("127.0.0.1", error), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(relays::programs::kcptun_server_addresses("::1", error), std::vector<std::string>{"::1"});
    // Cleared so that the text checked below can come only from the failing lookup.
    error.clear();
    // The .invalid domain is reserved and never exists, so this does not depend on the network the
    // test runs in.
    EXPECT_TRUE(relays::programs::kcptun_server_addresses("no-such-host.invalid", error).empty());
    EXPECT_NE(error.find("no-such-host.invalid does not resolve"), std::string::npos) << error;
}

} // namespace
