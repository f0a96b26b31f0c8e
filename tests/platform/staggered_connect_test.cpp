/*
 * Checks StaggeredConnect, which races connects to several addresses, first on the order it gives
 * them and then in real races over loopback. The order tests compare plain address texts and open
 * no socket. The race tests put a dropping, a refusing and a working address on one port and look
 * at how each attempt ended. Their drivers repeat one cycle: poll the waiting sockets until the
 * next deadline, call advance(), and stop once the race is won or lost. A recording watch then
 * checks that every socket is announced while it connects and withdrawn before it is closed.
 */
#include "platform/staggered_connect.h"

#include "net.h"
#include "staged_firewall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <gtest/gtest.h>

using platform::StaggeredConnect;
using platform::StreamAddress;
using Fate = StaggeredConnect::Fate;
using namespace std::chrono_literals;

namespace {

// A colon in `host` selects IPv6. The host must be a numeric address, since inet_pton resolves no
// names; `port` is in host byte order.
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
    // The checks run in order and stop at the first failure, which returns an empty descriptor.
    // The caller needs that to tell a machine without ::1 from a working one. SO_REUSEADDR lets
    // the bind succeed while old connections on the port still linger.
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
        // A failed ASSERT leaves only this helper, not the calling test, so callers check won() or
        // lost() again afterwards.
        ASSERT_TRUE(deadline) << "a race in progress has a deadline";
        // The cast cuts off part milliseconds, so one is added below: with 0.4 ms left the count
        // is 0 and poll waits 1 ms instead of spinning until the deadline. A deadline already past
        // is negative and is raised to 0 first.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - StaggeredConnect::Clock::now());
        ::poll(polled.data(), polled.size(), static_cast<int>(std::max(wait.count(), 0L)) + 1);
        // Called after a time-out as well as after a ready socket, because a passed deadline also
        // moves the race on.
        race.advance();
    }
}

// Turns addresses into "host:port" text, with IPv6 hosts in brackets as in "[::1]:1", so that a
// failed comparison is readable.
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
    // The 40 addresses must outnumber kMostAddresses, or nothing would be cut.
    std::vector<StreamAddress> addresses;
    for (int i = 1; i <= 40; ++i)
        addresses.push_back(address_of("10.0.0." + std::to_string(i), 1));
    EXPECT_EQ(StaggeredConnect::ordered(addresses).size(), StaggeredConnect::kMostAddresses);
}

TEST(StaggeredConnectOrder, TriesAPreferredAddressFirstOnlyWhenItIsListed)
{
    struct Case {
        const char* name;
        std::vector<std::string> hosts;
        std::optional<std::string> preferred;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the preferred goes first, the others alternate",
         {"10.0.0.1", "10.0.0.2", "::1"},
         "10.0.0.2",
         {"10.0.0.2:1", "10.0.0.1:1", "[::1]:1"}},
        {"a preferred address not listed is left out",
         {"10.0.0.1", "::1"},
         "10.0.0.9",
         {"10.0.0.1:1", "[::1]:1"}},
        {"none preferred", {"::1", "10.0.0.1"}, std::nullopt, {"[::1]:1", "10.0.0.1:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StreamAddress> addresses;
        for (const std::string& host : c.hosts)
            addresses.push_back(address_of(host, 1));
        std::optional<StreamAddress> preferred;
        if (c.preferred)
            preferred = address_of(*c.preferred, 1);
        EXPECT_EQ(texts(StaggeredConnect::ordered(addresses, preferred)), c.expected);
    }
}

// The preferred address is last of 40, so cutting the list before moving it to the front would
// lose it. The size stays at the bound, so it takes the place of another address.
TEST(StaggeredConnectOrder, KeepsAPreferredAddressFoundPastTheBound)
{
    std::vector<StreamAddress> addresses;
    for (int i = 1; i <= 40; ++i)
        addresses.push_back(address_of("10.0.0." + std::to_string(i), 1));
    const std::vector<StreamAddress> order = StaggeredConnect::ordered(addresses, address_of("10.0.0.40", 1));
    ASSERT_EQ(order.size(), StaggeredConnect::kMostAddresses);
    EXPECT_EQ(order.front().text(), "10.0.0.40:1");
}

// Addresses on one port: 127.0.0.2 drops every SYN, 127.0.0.3 refuses,
// and the last one (IPv4 or IPv6) takes connections.
class StaggeredConnectRace : public testing::Test {
protected:
    void SetUp() override
    {
        // One port serves all the addresses, so the host alone decides how an attempt ends.
        port_ = testsupport::free_tcp_port();
        std::string error;
        dropping_ = testsupport::DroppingListener::start("127.0.0.2", port_, error);
        ASSERT_TRUE(dropping_) << error;
    }

    StreamAddress dropping() const { return address_of("127.0.0.2", port_); }
    // Refuses because nothing listens there: the tests bind their listeners to one exact host, not
    // to all of loopback.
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
        // winner() is an index into tries(), and is read only after the race is known to be won.
        EXPECT_EQ(race.tries()[*race.winner()].address.text(), at(working).text()) << race.summary();
        platform::UniqueFd socket = race.take_socket();
        EXPECT_TRUE(socket);
        // The dropping address was left waiting, not waited out.
        for (const auto& attempt : race.tries()) {
            if (attempt.address.text() == dropping().text()) {
                // Closed, unlike TimedOut, means that the win ended this attempt before its own 3
                // s limit did.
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
    // Both addresses are IPv4, so tries() keeps the order given: the dropping one is 0, the
    // refusing one 1.
    EXPECT_EQ(race.tries()[0].fate, Fate::TimedOut);
    EXPECT_EQ(race.tries()[1].fate, Fate::Failed);
    EXPECT_NE(race.summary().find("timed out"), std::string::npos) << race.summary();
    EXPECT_NE(race.summary().find("refused"), std::string::npos) << race.summary();
}

TEST_F(StaggeredConnectRace, NoAddressesIsLostAtOnce)
{
    // The race is lost straight from the constructor, without advance(). An owner has to look at
    // lost() before it waits, since there is no deadline to wake it.
    StaggeredConnect race({}, 3s);
    EXPECT_TRUE(race.lost());
    EXPECT_FALSE(race.next_deadline());
}

// A watch as an event loop keeps one: it checks that each socket it is
// told of is open and connecting, and that none is closed while watched.
class RecordingWatch : public StaggeredConnect::SocketWatch {
public:
    bool watch(int socket) override
    {
        // A refusal reports its reason through errno, which the race is expected to record as the
        // attempt's error.
        if (refuse_with_) {
            errno = refuse_with_;
            return false;
        }
        // F_GETFD changes nothing and fails on a closed descriptor, which makes it a cheap test
        // for an open one.
        EXPECT_NE(::fcntl(socket, F_GETFD), -1) << "a watched socket is open";
        EXPECT_TRUE(watched_.insert(socket).second) << "a socket is watched once";
        ++ever_;
        return true;
    }
    void unwatch(int socket) override
    {
        // The order matters because the system reuses descriptor numbers: after a close, the same
        // number could already belong to another socket.
        EXPECT_NE(::fcntl(socket, F_GETFD), -1) << "a socket is unwatched before it is closed";
        EXPECT_EQ(watched_.erase(socket), 1u) << "only a watched socket is unwatched";
    }

    void refuse_with(int error) { refuse_with_ = error; }
    const std::set<int>& watched() const { return watched_; }
    int ever() const { return ever_; }

private:
    std::set<int> watched_;
    // Counts the sockets accepted for watching and never goes down, unlike the size of `watched_`.
    int ever_ = 0;
    // An errno value to refuse with; 0 accepts sockets.
    int refuse_with_ = 0;
};

// Drives the race as an event loop does: it waits on the watched sockets
// alone, and on the deadline when there is one.
void run_watched(StaggeredConnect& race, const RecordingWatch& watch)
{
    // Ends the loop if the race never does, since these races set no attempt limit. The caller's
    // check of won() then reports it.
    const auto give_up = StaggeredConnect::Clock::now() + 5s;
    while (!race.won() && !race.lost() && StaggeredConnect::Clock::now() < give_up) {
        std::vector<int> waiting = race.waiting_sockets();
        // The set iterates in ascending order, so the race's list is sorted before the two are
        // compared.
        std::sort(waiting.begin(), waiting.end());
        ASSERT_EQ(std::vector<int>(watch.watched().begin(), watch.watched().end()), waiting);
        std::vector<pollfd> polled;
        for (int socket : watch.watched())
            polled.push_back({socket, POLLOUT, 0});
        // The 50 ms cap keeps the loop checking `give_up` even without a deadline. A deadline 200
        // ms away waits 50, one 3 ms away waits 4, and one long past waits 0.
        int wait_ms = 50;
        if (const auto deadline = race.next_deadline()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - StaggeredConnect::Clock::now());
            wait_ms = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 50));
        }
        ::poll(polled.data(), polled.size(), wait_ms);
        race.advance();
    }
}

TEST_F(StaggeredConnectRace, TellsItsWatchOfEverySocketWhileItIsConnecting)
{
    platform::UniqueFd listener = listening(at("127.0.0.1"));
    ASSERT_TRUE(listener);
    // Declared outside the block so that it outlives the race, which may still call unwatch()
    // while it is destroyed.
    RecordingWatch watch;
    {
        StaggeredConnect::Options options;
        options.watch = &watch;
        StaggeredConnect race({dropping(), refusing(), at("127.0.0.1")}, options);
        run_watched(race, watch);
        ASSERT_TRUE(race.won()) << race.summary();
        EXPECT_EQ(race.tries()[*race.winner()].address.text(), at("127.0.0.1").text());
        EXPECT_TRUE(watch.watched().empty()) << "the winner and the one left waiting are unwatched";
        EXPECT_TRUE(race.take_socket());
    }
    // The refusing address is not counted on, so this holds whether or not its socket was ever
    // watched.
    EXPECT_GE(watch.ever(), 2) << "the dropping address and the winner were watched";
}

TEST_F(StaggeredConnectRace, UnwatchesTheSocketsStillConnectingWhenItGoes)
{
    RecordingWatch watch;
    {
        StaggeredConnect::Options options;
        options.watch = &watch;
        StaggeredConnect race({dropping()}, options);
        // The constructor itself starts the first attempt, so its socket is watched before any
        // advance().
        EXPECT_EQ(watch.watched().size(), 1u);
    }
    EXPECT_TRUE(watch.watched().empty());
}

TEST_F(StaggeredConnectRace, AnAttemptItsWatchCannotTakeFailsAndTheNextStartsAtOnce)
{
    RecordingWatch watch;
    // ENOSPC is what epoll_ctl gives when the user's limit on watches is reached.
    watch.refuse_with(ENOSPC);
    StaggeredConnect::Options options;
    options.watch = &watch;
    StaggeredConnect race({dropping(), dropping()}, options);
    // Both addresses would otherwise stay unanswered, so only the watch can have failed them. The
    // race is lost with no advance(), which shows that the second attempt did not wait for the
    // stagger.
    ASSERT_TRUE(race.lost()) << race.summary();
    for (const auto& attempt : race.tries()) {
        EXPECT_EQ(attempt.fate, Fate::Failed);
        EXPECT_EQ(attempt.error, ENOSPC);
    }
    EXPECT_EQ(race.last_error(), ENOSPC);
    EXPECT_TRUE(race.waiting_sockets().empty());
}

TEST_F(StaggeredConnectRace, WithoutAnAttemptLimitAnUnansweredAddressWaitsForTheOwner)
{
    StaggeredConnect::Options options;  // no limit by default
    // The test hands the race its times, so a stagger and a whole day pass without sleeping and
    // the deadline can be compared exactly.
    const auto start = StaggeredConnect::Clock::now();
    // Two connects to the dropping address, neither ever answered.
    StaggeredConnect race({dropping(), dropping()}, options, start);
    ASSERT_EQ(race.next_deadline(), start + StaggeredConnect::kStagger) << "the second address is still to start";
    race.advance(start + StaggeredConnect::kStagger);
    EXPECT_EQ(race.waiting_sockets().size(), 2u) << race.summary();
    EXPECT_FALSE(race.next_deadline()) << "nothing left to start and no attempt times out";
    race.advance(start + 24h);
    EXPECT_FALSE(race.lost()) << race.summary();
    EXPECT_EQ(race.tries()[0].fate, Fate::Connecting);
    // The error stays 0 while no attempt has failed.
    EXPECT_EQ(race.last_error(), 0);
}

TEST_F(StaggeredConnectRace, SaysTheLatestFailure)
{
    // The error reported follows time, not the address order: the dropping address is first in the
    // list but fails last. That needs a limit longer than kStagger, so that the refusing address
    // is tried before the first attempt times out.
    StaggeredConnect race({dropping(), refusing()}, 300ms);
    run(race);
    ASSERT_TRUE(race.lost()) << race.summary();
    // The refusal came at once, the time-out after it.
    EXPECT_EQ(race.last_error(), ETIMEDOUT);
}

} // namespace
