// Transfers of one file raced over several routes in one multi handle,
// against the test server and a firewall that drops: the first answer to
// bring a byte claims the file, no other transfer ever opens it, and a
// wake from another thread ends the wait.
#include "download/route_race.h"

#include "http_test_environment.h"
#include "net.h"
#include "platform/stream_address.h"
#include "proxy_peers.h"
#include "staged_firewall.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "test_pattern.h"
#include "test_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::wide;
using util::RouteRace;

namespace {

// Races transfers of a 2 MiB test pattern to one target file and checks who wins, what lands on
// disk and what the others report. A test adds routes to a RouteRace, drives it with run_until
// until there is a winner or nothing runs, and then reads the results by the index that add
// returned. The fixtures supply the peers: a server that answers, a listener that drops, and a
// SOCKS5 relay. The size goes into the URL and into the expected pattern, so both stay in step.
constexpr size_t kBytes = 2 * 1024 * 1024;

class RouteRaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
        ASSERT_TRUE(server);
        // The dropping listener gets a port of its own, so the silent URL differs from the
        // answering one in its port but asks for the same path.
        const uint16_t port = testsupport::free_tcp_port();
        std::string error;
        dropping = testsupport::DroppingListener::start("127.0.0.1", port, error);
        ASSERT_TRUE(dropping) << error;
        silent_url = wide("https://127.0.0.1:" + std::to_string(port) + "/large/" + std::to_string(kBytes));
        answering_url = wide(server->url("/large/" + std::to_string(kBytes)));
    }

    // All routes added here share one target, which is what makes them compete for the file. They
    // go direct: the first nullopt is where the relay tests pass their proxy.
    size_t add(RouteRace& race, const std::wstring& url)
    {
        return race.add(wide(target), url, std::nullopt, {}, std::nullopt);
    }

    // Runs the race until nothing runs any more.
    static void run_out(RouteRace& race)
    {
        // run_until may return before the transfers are over, hence the loop. Running out of time
        // is no failure here; the caller's checks on the results have to show it.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (race.running_count() > 0 && std::chrono::steady_clock::now() < deadline)
            race.run_until(deadline);
    }

    // The bytes the server is expected to send for a file of this size, counted from offset 0.
    static std::string pattern(size_t bytes)
    {
        std::string contents(bytes, '\0');
        testsupport::fill_test_pattern(contents.data(), 0, bytes);
        return contents;
    }

    // Must stay above target: members are initialised in the order of declaration, and target
    // takes its path from this folder.
    testsupport::TempDir folder;
    std::string target = folder.file("installer.tmp");
    std::optional<testsupport::TestHttpServer> server;
    std::optional<testsupport::DroppingListener> dropping;
    std::wstring silent_url;
    std::wstring answering_url;
};

TEST_F(RouteRaceTest, ASilentRouteNeverTouchesTheFileAndTheAnsweringOneClaimsIt)
{
    RouteRace race;
    const size_t silent = add(race, silent_url);
    // Nothing answers in these 300 ms, so the wait has to end by its time limit, with no winner
    // and no file.
    EXPECT_EQ(race.run_until(std::chrono::steady_clock::now() + 300ms), RouteRace::Woke::TimeUp);
    EXPECT_FALSE(race.winner());
    EXPECT_FALSE(fs::exists(target)) << "a transfer without an answer opened the file";

    // Joins a race that is already under way, as a later route would while an earlier one is still
    // silent.
    const size_t answering = add(race, answering_url);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!race.winner() && std::chrono::steady_clock::now() < deadline)
        race.run_until(deadline);
    // Stops the test when there is no winner after 20 s, since an empty optional never equals an
    // index.
    ASSERT_EQ(race.winner(), answering);
    race.cancel(silent);
    EXPECT_FALSE(race.running(silent));
    EXPECT_TRUE(race.result(silent).cancelled);
    EXPECT_EQ(race.result(silent).report.bytes_received, 0u);

    run_out(race);
    EXPECT_TRUE(race.result(answering).complete) << testsupport::utf8(race.result(answering).error);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 2 MiB.
    EXPECT_TRUE(testsupport::read_file(target) == pattern(kBytes));
}

TEST_F(RouteRaceTest, TwoAnsweringRoutesWriteTheFileOnlyOnce)
{
    RouteRace race;
    const size_t first = add(race, answering_url);
    const size_t second = add(race, answering_url);
    run_out(race);
    ASSERT_TRUE(race.winner());
    const size_t winner = *race.winner();
    // Either route may answer first, so the test works out the loser instead of expecting a fixed
    // order.
    const size_t loser = winner == first ? second : first;
    EXPECT_TRUE(race.result(winner).complete) << testsupport::utf8(race.result(winner).error);
    EXPECT_FALSE(race.result(loser).complete);
    // The test never calls cancel: the race itself has to end the loser once the other has claimed
    // the file.
    EXPECT_TRUE(race.result(loser).cancelled);
    EXPECT_EQ(race.result(loser).report.bytes_received, 0u);
    // A second writer that appended its data would show up here as a file longer than kBytes.
    EXPECT_EQ(fs::file_size(target), kBytes);
    EXPECT_TRUE(testsupport::read_file(target) == pattern(kBytes));
}

TEST_F(RouteRaceTest, AWakeFromAnotherThreadEndsTheWait)
{
    RouteRace race;
    // With a silent route alone in the race, no transfer can end the wait before the wake does.
    add(race, silent_url);
    std::thread waker([&race] {
        std::this_thread::sleep_for(50ms);
        race.wake();
    });
    // The limit is far above the 50 ms of the waker, so Called can only come from wake. A
    // non-fatal check is used because leaving the test before the join would destroy a joinable
    // thread and terminate the process.
    EXPECT_EQ(race.run_until(std::chrono::steady_clock::now() + 30s), RouteRace::Woke::Called);
    waker.join();
}

TEST_F(RouteRaceTest, ARouteThatCannotStartEndsAtOnceWithItsReason)
{
    RouteRace race;
    // The file's folder does not exist: the claim cannot open it.
    const size_t index = race.add(wide(folder.file("missing/installer.tmp")), answering_url, std::nullopt, {},
                                  std::nullopt);
    // The server does answer, so it is the opening of the file that fails. That must count as the
    // route's own failure, neither complete nor cancelled, with a message that says so.
    run_out(race);
    EXPECT_FALSE(race.result(index).complete);
    EXPECT_FALSE(race.result(index).cancelled);
    EXPECT_NE(testsupport::utf8(race.result(index).error).find("打开文件失败"), std::string::npos)
        << testsupport::utf8(race.result(index).error);
}

// A relay whose name has several addresses on its port: 127.0.0.2 drops
// every SYN, 127.0.0.3 refuses, 127.0.0.1 is microsocks.
class RouteRaceThroughSeveralAddresses : public RouteRaceTest {
protected:
    void SetUp() override
    {
        RouteRaceTest::SetUp();
        relay = testsupport::start_microsocks("relay-user", "relay-secret");
        ASSERT_TRUE(relay);
        std::string error;
        // Uses the relay's port on another loopback address, because the addresses of one relay
        // share a port.
        relay_dropping = testsupport::DroppingListener::start("127.0.0.2", relay->port, error);
        ASSERT_TRUE(relay_dropping) << error;
        proxy.enabled = true;
        proxy.type = ProxyInfo::kSocks5;
        // The proxy's own address is the one that drops. A transfer that succeeds must therefore
        // have used the address list handed to add.
        proxy.address = util::GbkString("127.0.0.2");
        proxy.port = relay->port;
        proxy.user = util::GbkString("relay-user");
        proxy.password = util::GbkString("relay-secret");
    }

    // Builds an IPv4 socket address in the generic storage. The port is stored in network byte
    // order, and length tells how much of the storage is in use.
    platform::StreamAddress at(const char* host) const
    {
        platform::StreamAddress out;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(relay->port);
        inet_pton(AF_INET, host, &v4->sin_addr);
        out.length = sizeof(sockaddr_in);
        return out;
    }

    // Listing the folder opens a descriptor that is counted too. It is there in both counts a test
    // compares, so it cancels out.
    static size_t open_descriptors()
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
    }

    std::optional<testsupport::ProxyPeer> relay;
    std::optional<testsupport::DroppingListener> relay_dropping;
    ProxyInfo proxy;
};

TEST_F(RouteRaceThroughSeveralAddresses, TheTransferGoesThroughTheAddressThatAnswers)
{
    // Taken before the race exists and compared after the inner block has destroyed it, so a
    // socket left open by a failed address attempt shows as a higher count.
    const size_t before = open_descriptors();
    {
        RouteRace race;
        // The answering address comes last, so the transfer has to get past one that stays silent
        // and one that refuses.
        const size_t index = race.add(wide(target), answering_url, proxy, {}, std::nullopt,
                                      {at("127.0.0.2"), at("127.0.0.3"), at("127.0.0.1")});
        run_out(race);
        const RouteRace::Result& result = race.result(index);
        EXPECT_TRUE(result.complete) << testsupport::utf8(result.error);
        EXPECT_NE(result.proxy_connect.find("reached 127.0.0.1:" + std::to_string(relay->port)), std::string::npos)
            << result.proxy_connect;
        EXPECT_EQ(testsupport::read_file(target), pattern(kBytes));
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(RouteRaceThroughSeveralAddresses, NoAddressAnsweringEndsTheTransferAsOneThatCannotConnect)
{
    const size_t before = open_descriptors();
    relay.reset();  // 127.0.0.1 refuses from now on
    {
        RouteRace race;
        const size_t index = race.add(wide(target), answering_url, proxy, {}, std::nullopt,
                                      {at("127.0.0.3"), at("127.0.0.1")});
        run_out(race);
        const RouteRace::Result& result = race.result(index);
        EXPECT_FALSE(result.complete);
        EXPECT_FALSE(result.cancelled);
        // Failed addresses must surface as curl's ordinary connect error, not as a cancellation or
        // a special code.
        EXPECT_EQ(result.report.result, CURLE_COULDNT_CONNECT);
        EXPECT_FALSE(result.error.empty());
        EXPECT_NE(result.proxy_connect.find("each failed"), std::string::npos) << result.proxy_connect;
        // No byte arrived, so nothing may have claimed the file.
        EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(RouteRaceThroughSeveralAddresses, ARouteCancelledWhileItsAddressesAreTriedClosesThemAll)
{
    const size_t before = open_descriptors();
    {
        RouteRace race;
        // Both entries drop, which keeps this route in its connecting phase while the direct one
        // wins.
        const size_t connecting = race.add(wide(target), answering_url, proxy, {}, std::nullopt,
                                           {at("127.0.0.2"), at("127.0.0.2")});
        const size_t direct = add(race, answering_url);
        while (!race.winner())
            race.run_until(std::chrono::steady_clock::now() + 1s);
        EXPECT_EQ(*race.winner(), direct);
        // A winner alone does not end a route that is still trying addresses; it runs until cancel
        // is called.
        EXPECT_TRUE(race.running(connecting));
        race.cancel(connecting);
        EXPECT_TRUE(race.result(connecting).cancelled);
        run_out(race);
        EXPECT_TRUE(race.result(direct).complete);
    }
    // The cancelled route's pending connection attempts must be closed as well as the finished
    // transfer's sockets.
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
