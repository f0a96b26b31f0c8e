#include "platform/staggered_connect.h"

#include "net.h"
#include "staged_firewall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <gtest/gtest.h>

using platform::StaggeredConnect;
using platform::StreamAddress;
using Fate = StaggeredConnect::Fate;
using namespace std::chrono_literals;

namespace {

StreamAddress address_of(const std::string& host, uint16_t port)
{
    StreamAddress out;
    if (host.find(':') != std::string::npos) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr);
        out.length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &v4->sin_addr);
        out.length = sizeof(sockaddr_in);
    }
    return out;
}

// A listener that takes connections (the kernel completes them).
platform::UniqueFd listening(const StreamAddress& address)
{
    platform::UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
        ::listen(fd.get(), 8) != 0)
        return {};
    return fd;
}

// Drives the race as its owner does until it is won or lost.
void run(StaggeredConnect& race)
{
    while (!race.won() && !race.lost()) {
        std::vector<pollfd> polled;
        for (int socket : race.waiting_sockets())
            polled.push_back({socket, POLLOUT, 0});
        const auto deadline = race.next_deadline();
        ASSERT_TRUE(deadline) << "a race in progress has a deadline";
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - StaggeredConnect::Clock::now());
        ::poll(polled.data(), polled.size(), static_cast<int>(std::max(wait.count(), 0L)) + 1);
        race.advance();
    }
}

std::vector<std::string> texts(const std::vector<StreamAddress>& addresses)
{
    std::vector<std::string> out;
    for (const StreamAddress& address : addresses)
        out.push_back(address.text());
    return out;
}

TEST(StaggeredConnectOrder, InterleavesTheFamiliesStartingWithTheFirstAddresses)
{
    struct Case {
        std::vector<std::string> hosts;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"::1", "::2", "10.0.0.1", "10.0.0.2", "10.0.0.3"},
         {"[::1]:1", "10.0.0.1:1", "[::2]:1", "10.0.0.2:1", "10.0.0.3:1"}},
        {{"10.0.0.1", "10.0.0.2", "::1"}, {"10.0.0.1:1", "[::1]:1", "10.0.0.2:1"}},
        {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.1:1", "10.0.0.2:1"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<StreamAddress> addresses;
        for (const std::string& host : c.hosts)
            addresses.push_back(address_of(host, 1));
        EXPECT_EQ(texts(StaggeredConnect::ordered(addresses)), c.expected) << c.hosts.size() << " addresses";
    }
}

TEST(StaggeredConnectOrder, TriesABoundedNumberOfAddresses)
{
    std::vector<StreamAddress> addresses;
    for (int i = 1; i <= 40; ++i)
        addresses.push_back(address_of("10.0.0." + std::to_string(i), 1));
    EXPECT_EQ(StaggeredConnect::ordered(addresses).size(), StaggeredConnect::kMostAddresses);
}

// Addresses on one port: 127.0.0.2 drops every SYN, 127.0.0.3 refuses,
// and the last one (IPv4 or IPv6) takes connections.
class StaggeredConnectRace : public testing::Test {
protected:
    void SetUp() override
    {
        port_ = testsupport::free_tcp_port();
        std::string error;
        dropping_ = testsupport::DroppingListener::start("127.0.0.2", port_, error);
        ASSERT_TRUE(dropping_) << error;
    }

    StreamAddress dropping() const { return address_of("127.0.0.2", port_); }
    StreamAddress refusing() const { return address_of("127.0.0.3", port_); }
    StreamAddress at(const std::string& host) const { return address_of(host, port_); }

    uint16_t port_ = 0;
    std::optional<testsupport::DroppingListener> dropping_;
};

TEST_F(StaggeredConnectRace, ReachesTheWorkingAddressBehindADroppingAndARefusingOne)
{
    for (const std::string working : {"127.0.0.1", "::1"}) {
        platform::UniqueFd listener = listening(at(working));
        if (!listener && working == "::1") {
            std::printf("no ::1 here: the mixed families are not tried\n");
            continue;
        }
        ASSERT_TRUE(listener) << working;
        StaggeredConnect race({dropping(), refusing(), at(working)}, 3s);
        run(race);
        ASSERT_TRUE(race.won()) << race.summary();
        EXPECT_EQ(race.tries()[*race.winner()].address.text(), at(working).text()) << race.summary();
        platform::UniqueFd socket = race.take_socket();
        EXPECT_TRUE(socket);
        // The dropping address was left waiting, not waited out.
        for (const auto& attempt : race.tries()) {
            if (attempt.address.text() == dropping().text()) {
                EXPECT_EQ(attempt.fate, Fate::Closed) << race.summary();
            }
            // With the families interleaved, ::1 comes before the refusing
            // address and wins before it is tried.
            if (attempt.address.text() == refusing().text() && working != "::1") {
                EXPECT_EQ(attempt.fate, Fate::Failed) << race.summary();
                EXPECT_EQ(attempt.error, ECONNREFUSED);
            }
        }
        EXPECT_TRUE(race.waiting_sockets().empty());
        EXPECT_FALSE(race.next_deadline());
    }
}

TEST_F(StaggeredConnectRace, EndsLostWhenEveryAddressFailsOrTimesOut)
{
    StaggeredConnect race({dropping(), refusing()}, 300ms);
    run(race);
    ASSERT_TRUE(race.lost()) << race.summary();
    EXPECT_FALSE(race.take_socket());
    EXPECT_EQ(race.tries()[0].fate, Fate::TimedOut);
    EXPECT_EQ(race.tries()[1].fate, Fate::Failed);
    EXPECT_NE(race.summary().find("timed out"), std::string::npos) << race.summary();
    EXPECT_NE(race.summary().find("refused"), std::string::npos) << race.summary();
}

TEST_F(StaggeredConnectRace, NoAddressesIsLostAtOnce)
{
    StaggeredConnect race({}, 3s);
    EXPECT_TRUE(race.lost());
    EXPECT_FALSE(race.next_deadline());
}

} // namespace
