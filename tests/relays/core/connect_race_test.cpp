// Reaching the first of several addresses that answers: the order they are
// tried in, and races against real sockets on loopback: an address that
// drops what it is sent (a listener whose queue is full), one that refuses,
// one that accepts. Then a real relay server whose target name resolves to
// three such addresses.
#include "relay_server_process.h"
#include "relays/core/connect_race.h"
#include "socks_test_client.h"
#include "temp_dir.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using relays::ConnectRace;
using relays::SocketAddress;

// `address` has to be a numeric literal, because inet_pton resolves no names. `port` is in host
// byte order and is swapped here.
SocketAddress v4(const char* address, uint16_t port)
{
    SocketAddress result;
    auto& in = reinterpret_cast<sockaddr_in&>(result.storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    // The storage has room for either family, so the length tells bind and connect how much of it
    // counts.
    result.length = sizeof(sockaddr_in);
    return result;
}

SocketAddress v6(const char* address, uint16_t port)
{
    SocketAddress result;
    auto& in = reinterpret_cast<sockaddr_in6&>(result.storage);
    in.sin6_family = AF_INET6;
    in.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &in.sin6_addr);
    result.length = sizeof(sockaddr_in6);
    return result;
}

// Gives an address as one string that tests can compare and print. IPv6 gets no brackets, so ::1
// with port 1 reads "::1:1". A family other than AF_INET is read as IPv6.
std::string text(const SocketAddress& address)
{
    // The IPv6 size is the larger of the two, so one buffer serves both branches.
    char buffer[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address.storage.ss_family == AF_INET) {
        auto& in = reinterpret_cast<const sockaddr_in&>(address.storage);
        ::inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer);
        port = ntohs(in.sin_port);
    } else {
        auto& in = reinterpret_cast<const sockaddr_in6&>(address.storage);
        ::inet_ntop(AF_INET6, &in.sin6_addr, buffer, sizeof buffer);
        port = ntohs(in.sin6_port);
    }
    return std::string(buffer) + ":" + std::to_string(port);
}

TEST(ConnectRaceOrder, TriesThePreferredAddressFirstThenTheFamiliesInTurn)
{
    struct Case {
        const char* name;
        // The order matters: the family of the first address opens the alternation, and within a
        // family the given order is kept.
        std::vector<SocketAddress> given;
        std::optional<SocketAddress> preferred;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"IPv6 first, alternating",
         {v6("::1", 1), v6("::2", 1), v4("10.0.0.1", 1), v4("10.0.0.2", 1), v4("10.0.0.3", 1)},
         std::nullopt,
         {"::1:1", "10.0.0.1:1", "::2:1", "10.0.0.2:1", "10.0.0.3:1"}},
        {"IPv4 first, alternating",
         {v4("10.0.0.1", 1), v6("::1", 1), v4("10.0.0.2", 1)},
         std::nullopt,
         {"10.0.0.1:1", "::1:1", "10.0.0.2:1"}},
        {"one family keeps its order",
         {v4("10.0.0.3", 1), v4("10.0.0.1", 1), v4("10.0.0.2", 1)},
         std::nullopt,
         {"10.0.0.3:1", "10.0.0.1:1", "10.0.0.2:1"}},
        {"the address that worked before goes first",
         {v4("10.0.0.1", 1), v4("10.0.0.2", 1), v6("::1", 1)},
         v4("10.0.0.2", 1),
         {"10.0.0.2:1", "10.0.0.1:1", "::1:1"}},
        {"a preferred address no longer listed is left out",
         {v4("10.0.0.1", 1), v4("10.0.0.2", 1)},
         v4("10.0.0.9", 1),
         {"10.0.0.1:1", "10.0.0.2:1"}},
        {"the same address on another port is another address",
         {v4("10.0.0.1", 1), v4("10.0.0.1", 2)},
         v4("10.0.0.1", 2),
         {"10.0.0.1:2", "10.0.0.1:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const SocketAddress& address : ConnectRace::ordered(c.given, c.preferred))
            got.push_back(text(address));
        EXPECT_EQ(got, c.expected);
    }
}

// A listening socket on `address` and an ephemeral port.
struct Listener {
    // Empty when the listener could not be set up; callers test this before they use the port.
    platform::UniqueFd fd;
    // In host byte order, as v4() and v6() take it.
    uint16_t port = 0;
};

// Port 0 lets the kernel pick a free port, which is read back into the result. If any step fails,
// an empty Listener is returned instead of a half-made one.
Listener listen_on(const char* address, int family = AF_INET, int backlog = 16, uint16_t port = 0)
{
    Listener listener;
    SocketAddress where = family == AF_INET ? v4(address, port) : v6(address, port);
    listener.fd = platform::UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.fd || ::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&where.storage), where.length) != 0 ||
        ::listen(listener.fd.get(), backlog) != 0)
        return {};
    // getsockname reads this as the size of the buffer and writes the real size back, so it has to
    // be set before the call.
    socklen_t length = where.length;
    ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&where.storage), &length);
    listener.port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(where.storage).sin_port
                                            : reinterpret_cast<sockaddr_in6&>(where.storage).sin6_port);
    return listener;
}

// An address that drops what it is sent, as a firewall does: a listener
// whose accept queue is full never answers a new connection.
struct BlackHole {
    Listener listener;
    // Kept beside the listener so that the connections crowding its queue last as long as it does.
    std::vector<platform::UniqueFd> queued;
};

// Fills the queue of a listener that nobody accepts from. Linux still queues one finished
// connection at a backlog of 0, so the first client takes that place and later ones get no answer.
// A fixed `port` lets the hole share a port number with a listener on another loopback address.
std::optional<BlackHole> black_hole(const char* address, uint16_t port = 0)
{
    BlackHole hole;
    hole.listener = listen_on(address, AF_INET, 0, port);
    if (!hole.listener.fd)
        return std::nullopt;
    SocketAddress where = v4(address, hole.listener.port);
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a blocking connect would hang here as soon as the queue is full.
        // The connects need not finish, so their results do not matter.
        platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(client.get(), reinterpret_cast<sockaddr*>(&where.storage), where.length);
        hole.queued.push_back(std::move(client));
    }
    return hole;
}

// A port of `address` nothing listens on: a connect there is refused.
uint16_t refusing_port(const char* address)
{
    // Binding gets a port number from the kernel; it is copied into the return value before the
    // listener is destroyed.
    Listener closed = listen_on(address);
    return closed.port;  // closed as it goes
}

// With neither `winner` nor `lost` set, the race ran out of time or its event loop failed.
// `socket` keeps the winning connection open after the race, so a caller can count it among the
// open descriptors.
struct Outcome {
    std::optional<std::string> winner;
    std::optional<int> lost;
    platform::UniqueFd socket;
};

// Runs a race over `addresses` on a loop of its own until it ends, waking
// it when its next start is due, for at most `limit`.
Outcome race(const std::vector<SocketAddress>& addresses, std::chrono::milliseconds limit = 5s,
             const std::optional<SocketAddress>& preferred = std::nullopt)
{
    std::string error;
    std::optional<relays::EventLoop> loop = relays::EventLoop::create(error);
    // Declared before the racer, whose callbacks write to it by reference, so it outlives them.
    Outcome outcome;
    if (!loop)
        return outcome;
    ConnectRace racer(
        *loop, addresses, preferred,
        [&](platform::UniqueFd socket, const SocketAddress& address) {
            outcome.winner = text(address);
            outcome.socket = std::move(socket);
        },
        [&](int error_number) { outcome.lost = error_number; });
    racer.start();
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!outcome.winner && !outcome.lost && std::chrono::steady_clock::now() < give_up) {
        // The wait is capped at 50 ms so that the time limit is looked at regularly. A start due
        // in 20 ms gives a wait of 20, one due in 400 ms gives 50, and one already overdue gives 0
        // instead of a negative number.
        int wait_ms = 50;
        if (auto next = racer.next_start()) {
            auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::clamp<long long>(until.count(), 0, 50));
        }
        if (!loop->dispatch(wait_ms, error))
            break;
        // Called after every dispatch, even when no start is due yet, so the race itself has to
        // judge by the clock whether to begin another attempt.
        racer.wake();
    }
    return outcome;
}

TEST(ConnectRace, ReachesTheAddressThatAnswersPastOneThatDropsAndOneThatRefuses)
{
    std::optional<BlackHole> hole = black_hole("127.0.0.2");
    ASSERT_TRUE(hole);
    Listener working = listen_on("127.0.0.1");
    ASSERT_TRUE(working.fd);
    const uint16_t refused = refusing_port("127.0.0.3");
    // Counted after the listeners are open, so they cancel out. The race's event loop is gone
    // again by the second count.
    const size_t descriptors_before = testsupport::open_descriptors(::getpid());

    // The first address neither connects nor fails, so the race can win only if it starts later
    // attempts while that one is still waiting.
    Outcome outcome = race({v4("127.0.0.2", hole->listener.port), v4("127.0.0.3", refused),
                            v4("127.0.0.1", working.port)});
    ASSERT_TRUE(outcome.winner);
    EXPECT_EQ(*outcome.winner, "127.0.0.1:" + std::to_string(working.port));
    EXPECT_TRUE(outcome.socket);
    // The attempt still waiting on the dropped address is closed with the
    // race: only the winner is left.
    EXPECT_EQ(testsupport::open_descriptors(::getpid()), descriptors_before + 1);
}

TEST(ConnectRace, ReachesAnIpv4AddressWhenTheIpv6OneRefuses)
{
    // Serves twice: it shows whether IPv6 loopback exists, and it supplies the port that refuses
    // once it is closed.
    Listener v6_probe = listen_on("::1", AF_INET6);
    if (!v6_probe.fd)
        GTEST_SKIP() << "no IPv6 loopback here";
    Listener working = listen_on("127.0.0.1");
    ASSERT_TRUE(working.fd);
    const uint16_t refused = v6_probe.port;
    v6_probe.fd.reset();

    Outcome outcome = race({v6("::1", refused), v4("127.0.0.1", working.port)});
    ASSERT_TRUE(outcome.winner);
    EXPECT_EQ(*outcome.winner, "127.0.0.1:" + std::to_string(working.port));
}

TEST(ConnectRace, SaysWhyWhenEveryAddressRefuses)
{
    Outcome outcome = race({v4("127.0.0.3", refusing_port("127.0.0.3")), v4("127.0.0.4", refusing_port("127.0.0.4"))});
    EXPECT_FALSE(outcome.winner);
    ASSERT_TRUE(outcome.lost);
    EXPECT_EQ(*outcome.lost, ECONNREFUSED);
}

TEST(ConnectRace, KeepsToThePreferredAddressWhenSeveralAnswer)
{
    Listener first = listen_on("127.0.0.1");
    Listener second = listen_on("127.0.0.5");
    ASSERT_TRUE(first.fd && second.fd);
    // The preferred address is listed second, so its win comes from the preference and not from
    // the list order.
    Outcome outcome = race({v4("127.0.0.1", first.port), v4("127.0.0.5", second.port)}, 5s,
                           v4("127.0.0.5", second.port));
    ASSERT_TRUE(outcome.winner);
    EXPECT_EQ(*outcome.winner, "127.0.0.5:" + std::to_string(second.port));
}

// Every socket a race opened is closed however it ends short of a winner:
// closed or destroyed with attempts still waiting, or lost; and a closed
// race says nothing more.
TEST(ConnectRace, LeavesNoDescriptorOpenWhenItEndsWithoutAWinner)
{
    enum class End { closed, destroyed, lost };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"closed with two attempts waiting", End::closed},
                 {"destroyed with two attempts waiting", End::destroyed},
                 {"lost", End::lost}};
    std::optional<BlackHole> hole = black_hole("127.0.0.2");
    ASSERT_TRUE(hole);
    const SocketAddress dropping = v4("127.0.0.2", hole->listener.port);
    const SocketAddress refusing = v4("127.0.0.3", refusing_port("127.0.0.3"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::optional<relays::EventLoop> loop = relays::EventLoop::create(error);
        ASSERT_TRUE(loop) << error;
        // Taken after the loop is created, so the loop's own descriptors are part of the baseline.
        const size_t descriptors_before = testsupport::open_descriptors(::getpid());
        // Counts calls of both callbacks, so a second report or one after closing shows up.
        int said = 0;
        std::optional<int> lost;
        {
            // The inner block ends the racer's life before the last count; for the "destroyed"
            // case that is the event under test. The same address is given twice and has to yield
            // two attempts.
            ConnectRace racer(
                *loop, c.end == End::lost ? std::vector{refusing, refusing} : std::vector{dropping, dropping},
                std::nullopt, [&](platform::UniqueFd, const SocketAddress&) { ++said; },
                [&](int error_number) {
                    ++said;
                    lost = error_number;
                });
            racer.start();
            const auto give_up = std::chrono::steady_clock::now() + 3s;
            // Both attempts started (or both failed).
            while (said == 0 && racer.next_start() && std::chrono::steady_clock::now() < give_up) {
                ASSERT_TRUE(loop->dispatch(10, error)) << error;
                racer.wake();
            }
            if (c.end == End::lost) {
                // The last attempt may have started but not failed yet. No start is left to wake
                // for, so dispatching is enough.
                while (said == 0 && std::chrono::steady_clock::now() < give_up)
                    ASSERT_TRUE(loop->dispatch(10, error)) << error;
                ASSERT_TRUE(lost);
                EXPECT_EQ(*lost, ECONNREFUSED);
            } else {
                // One socket for each of the two attempts still waiting.
                EXPECT_EQ(testsupport::open_descriptors(::getpid()), descriptors_before + 2);
            }
            if (c.end == End::closed) {
                // The sockets have to be gone while the racer still exists. The wake and dispatch
                // that follow would expose a new attempt or a late callback.
                racer.close();
                EXPECT_EQ(testsupport::open_descriptors(::getpid()), descriptors_before);
                EXPECT_FALSE(racer.next_start());
                racer.wake();
                ASSERT_TRUE(loop->dispatch(10, error)) << error;
            }
        }
        EXPECT_EQ(testsupport::open_descriptors(::getpid()), descriptors_before);
        // Two refused addresses make one report of the loss, not one each.
        EXPECT_EQ(said, c.end == End::lost ? 1 : 0);
    }
}

// The relay server reaches a target whose name resolves to an address that
// drops, one that refuses and one that serves (listed in that order, and
// sorted so by the resolver too: the nearer addresses first).
TEST(ConnectRace, TheRelayServerReachesATargetPastAddressesThatDropOrRefuse)
{
    Listener serving = listen_on("127.0.0.4");
    ASSERT_TRUE(serving.fd);
    const uint16_t port = serving.port;
    std::optional<BlackHole> hole = black_hole("127.0.0.2", port);
    ASSERT_TRUE(hole);
    std::thread target([&] {
        platform::UniqueFd accepted(::accept(serving.fd.get(), nullptr, nullptr));
        if (accepted)
            [[maybe_unused]] ssize_t sent = ::send(accepted.get(), "hello", 5, MSG_NOSIGNAL);
    });

    testsupport::TempDir folder;
    const std::string hosts = folder.file("hosts");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the relay starts.
    std::ofstream(hosts) << "127.0.0.2 fleet.test\n127.0.0.3 fleet.test\n127.0.0.4 fleet.test\n";
    testsupport::RelayServerOptions options;
    options.allowed_destinations = "fleet.test:" + std::to_string(port);
    options.allowed_networks = "127.0.0.0/29:" + std::to_string(port);
    options.hosts_file = hosts;
    auto relay = testsupport::start_relay_server(folder.path(), options);
    ASSERT_TRUE(relay);

    auto socket = testsupport::TestSocket::connect(relay->port);
    ASSERT_TRUE(socket);
    const int reply = testsupport::socks5_connect(*socket, options.user, options.password, "fleet.test", port).reply;
    // Without a connection the target thread would stay in accept and the join would never return.
    // The assertion on the reply waits until after the join, since leaving the test with a
    // joinable thread would terminate the process.
    if (reply != 0)
        ::shutdown(serving.fd.get(), SHUT_RDWR);  // lets the target thread end
    target.join();
    ASSERT_EQ(reply, 0);
    EXPECT_EQ(socket->receive_all(), "hello");
}

} // namespace
