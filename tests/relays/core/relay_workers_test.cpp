// One service on several event loops sharing a port: clients spread over
// the loops, every limit holds for the service as a whole whichever loop
// takes a client, and a loop that ends takes only its own connections and
// descriptors with it.
#include "relays/core/relay_workers.h"

#include "socks_test_client.h"
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kUser = "client-user";
constexpr const char* kPassword = "client-secret-7781";

// The change runs after the defaults are set, so a case can override them; the default argument is
// an empty function and leaves them as they are.
relays::ServiceConfig config_with(const std::function<void(relays::ServiceConfig&)>& change = {})
{
    relays::ServiceConfig config;
    config.client_login = {kUser, kPassword};
    config.handshake_timeout = 10s;
    if (change)
        change(config);
    return config;
}

// RelayWorkers started on 127.0.0.1, its log kept for the test.
class WorkersRunner {
public:
    // Listens first and starts the loops second, so a failure of either leaves workers_ empty:
    // started() is then false and error() holds the text that step gave. The log callback captures
    // this, and the lock lets the test read the log while loops write it.
    WorkersRunner(relays::ServiceConfig config, size_t loops)
    {
        config.log = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            log_ += std::string(line) + "\n";
        };
        std::string error;
        workers_ = relays::RelayWorkers::listen(std::move(config), loops, error);
        if (workers_ && !workers_->start(error))
            workers_.reset();
        error_ = error;
    }

    // Dereferences the optional unchecked, as port() does: valid only while started() is true, so
    // not after reset().
    relays::RelayWorkers* operator->() { return &*workers_; }
    bool started() const { return workers_.has_value(); }
    const std::string& error() const { return error_; }
    uint16_t port() const { return workers_->port(); }

    // Waits until at most `loops` loops still run.
    bool wait_for_running(size_t loops, std::chrono::milliseconds timeout = 5s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (workers_->running() > loops) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // The running count decides; the descriptor only cuts the wait short when a loop ends.
            pollfd ended{workers_->ended_fd(), POLLIN, 0};
            ::poll(&ended, 1, 50);
            // Takes what is pending on the descriptor, so the next poll doesn't wake for an end
            // already seen. The value is ignored because running() is asked again.
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(workers_->ended_fd(), &count, sizeof count);
        }
        return true;
    }

    std::string log()
    {
        std::lock_guard lock(mutex_);
        return log_;
    }

    // Ends the workers before the runner goes. log() and error() still work afterwards.
    void reset() { workers_.reset(); }

private:
    // The log outlives the loops that write it: they end with workers_.
    std::mutex mutex_;
    std::string log_;
    std::optional<relays::RelayWorkers> workers_;
    std::string error_;
};

class RelayWorkersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so relayed_client() can use
        // server_ unchecked.
        server_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(server_);
    }

    // A client past its handshake to the test server, or nothing with the
    // answers it got.
    std::optional<TestSocket> relayed_client(WorkersRunner& workers, Socks5Answers* answers_out = nullptr,
                                             const char* password = kPassword)
    {
        auto socket = TestSocket::connect(workers.port());
        if (!socket)
            return std::nullopt;
        Socks5Answers answers = socks5_connect(*socket, kUser, password, "127.0.0.1", server_->port());
        // Copied out before the reply is judged, so a caller can see at which step a refused
        // client was turned away.
        if (answers_out)
            *answers_out = answers;
        if (answers.reply != 0)
            return std::nullopt;
        return socket;
    }

    std::optional<TestHttpServer> server_;
};

TEST_F(RelayWorkersTest, SpreadClientsOverEveryLoopAndServeEachOneWhole)
{
    WorkersRunner workers(config_with(), 4);
    ASSERT_TRUE(workers.started()) << workers.error();
    // The clients come one after another. Were each loop equally likely, one given loop would miss
    // all 48 with a chance of (3/4)^48, about one in a million.
    for (int i = 0; i < 48; ++i) {
        auto client = relayed_client(workers);
        ASSERT_TRUE(client) << i;
        ASSERT_TRUE(client->send(http_get("/large/100000")));
        std::string answer = client->receive_all();
        ASSERT_NE(answer.find("200 OK"), std::string::npos) << i;
        // At least, not exactly: the answer holds the headers as well as the 100000 bytes asked
        // for.
        EXPECT_GE(answer.size(), 100000u) << i;
    }
    std::vector<uint64_t> accepted = workers->accepted();
    ASSERT_EQ(accepted.size(), 4u);
    // Each client is counted by one loop and once only, so the counts add up to the number of
    // clients.
    EXPECT_EQ(std::accumulate(accepted.begin(), accepted.end(), uint64_t{0}), 48u);
    for (size_t loop = 0; loop < accepted.size(); ++loop)
        EXPECT_GT(accepted[loop], 0u) << "loop " << loop << " took no client";
}

// Each case fills a limit, then expects the next client refused before it
// is relayed, whichever of the four loops takes it.
struct LimitCase {
    const char* name;
    // Applied over the defaults of config_with().
    std::function<void(relays::ServiceConfig&)> set_limit;
    // How many clients use the limit up, either by staying connected or by failing their login.
    int clients_before_the_limit;
    const char* password;  // of those clients
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayWorkersLimits : public RelayWorkersTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RelayWorkersLimits, HoldForTheWholeServiceWhicheverLoopTakesAClient)
{
    const LimitCase& c = GetParam();
    WorkersRunner workers(config_with(c.set_limit), 4);
    ASSERT_TRUE(workers.started()) << workers.error();
    // Keeps the relayed clients connected to the end of the test; a closed one would give its
    // place under a connection limit back.
    std::vector<TestSocket> held;
    for (int i = 0; i < c.clients_before_the_limit; ++i) {
        Socks5Answers answers;
        auto client = relayed_client(workers, &answers, c.password);
        // Both ways are expected: the connection cases relay these clients, while the wrong
        // password must get as far as a login status of 1. A client turned away at the greeting
        // means the limit came too early.
        if (client)
            held.push_back(std::move(*client));
        else
            EXPECT_EQ(answers.login_status, 0x01) << "client " << i << " was refused before the limit";
    }
    // These clients use the right password in each case, so after the wrong logins it is the limit
    // that refuses them and not their own login. Method 0xFF means the refusal came in answer to
    // the greeting, before a login was sent.
    for (int i = 0; i < 8; ++i) {
        Socks5Answers answers;
        EXPECT_FALSE(relayed_client(workers, &answers)) << "client " << i << " past the limit was relayed";
        EXPECT_EQ(answers.method, 0xFF) << "client " << i;
    }
    std::vector<uint64_t> accepted = workers->accepted();
    // With all clients on one loop, a limit counted per loop would pass too, so at least two loops
    // must have taken some.
    EXPECT_GT(std::count_if(accepted.begin(), accepted.end(), [](uint64_t n) { return n > 0; }), 1)
        << "the clients all went to one loop";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayWorkersLimits,
    ::testing::Values(
        LimitCase{"connections_in_all",
                  [](relays::ServiceConfig& c) { c.max_connections = 12; }, 12, kPassword},
        LimitCase{"connections_per_address",
                  [](relays::ServiceConfig& c) {
                      c.max_connections_per_address = 12;
                      c.loopback_clients_unlimited = false;
                  },
                  12, kPassword},
        LimitCase{"wrong_logins",
                  [](relays::ServiceConfig& c) {
                      c.login_backoff.failures_allowed = 12;
                      // Far longer than the eight further tries should take, so the backoff
                      // doesn't run out among them.
                      c.login_backoff.first_backoff = 60s;
                  },
                  12, "guess"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RelayWorkersTest, ALoopThatEndsClosesOnlyItsOwnConnectionsAndLeaksNoDescriptor)
{
    // Taken once the test server is up, so what it holds open is in this count as well as in the
    // last one. The inner scope closes the clients and workers before that second count.
    size_t before = open_descriptors(::getpid());
    {
        WorkersRunner workers(config_with(), 2);
        ASSERT_TRUE(workers.started()) << workers.error();
        // Clients past their handshake, each tagged with the loop that took
        // it (the one whose count went up), until both loops have some.
        std::vector<TestSocket> of_loop[2];
        // Stops once both loops have three clients, or after 64 tries if chance is uneven; the
        // asserts below need just one on each.
        for (int i = 0; i < 64 && (of_loop[0].size() < 3 || of_loop[1].size() < 3); ++i) {
            std::vector<uint64_t> counts = workers->accepted();
            auto client = relayed_client(workers);
            ASSERT_TRUE(client);
            std::vector<uint64_t> after = workers->accepted();
            // Works because clients connect one at a time, so one count rises per round: from {2,
            // 1} to {3, 1} is loop 0, from {2, 1} to {2, 2} is loop 1.
            of_loop[after[0] > counts[0] ? 0 : 1].push_back(std::move(*client));
        }
        ASSERT_FALSE(of_loop[0].empty());
        ASSERT_FALSE(of_loop[1].empty());

        // The index is the one accepted() uses, so the clients in of_loop[0] are those that must
        // lose their connection.
        workers->end_worker(0);
        ASSERT_TRUE(workers.wait_for_running(1));
        for (TestSocket& client : of_loop[0])
            EXPECT_TRUE(client.ended());
        // These were connected before the other loop ended and send their first request only now,
        // which shows their relay still works both ways.
        for (TestSocket& client : of_loop[1]) {
            ASSERT_TRUE(client.send(http_get("/ok")));
            EXPECT_NE(client.receive_all().find("hello from the test server"), std::string::npos);
        }
        // New clients all reach the loop that is left.
        auto later = relayed_client(workers);
        ASSERT_TRUE(later);
        ASSERT_TRUE(later->send(http_get("/ok")));
        EXPECT_NE(later->receive_all().find("hello from the test server"), std::string::npos);
        EXPECT_EQ(workers->running(), 1u);
        workers.reset();
    }
    EXPECT_EQ(open_descriptors(::getpid()), before);
}

TEST_F(RelayWorkersTest, StopDrainsEveryLoopAndASecondStopEndsThem)
{
    // Much longer than the 5 s wait_for_running() allows, so no loop can end in this test by
    // running out of drain time.
    WorkersRunner workers(config_with([](relays::ServiceConfig& c) { c.drain_timeout = 60s; }), 3);
    ASSERT_TRUE(workers.started()) << workers.error();
    std::vector<TestSocket> stalled;
    for (int i = 0; i < 6; ++i) {
        auto client = relayed_client(workers);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->send(http_get("/stall")));
        // Proves the transfer is under way before the stop; the answer then stays unfinished.
        ASSERT_EQ(client->receive(10).size(), 10u) << "the stall's first bytes";
        stalled.push_back(std::move(*client));
    }
    std::vector<uint64_t> accepted = workers->accepted();
    // All six transfers are still open, so each loop that took a client has work left: counts of
    // {4, 2, 0} mean two loops must stay.
    size_t loops_with_transfers = static_cast<size_t>(
        std::count_if(accepted.begin(), accepted.end(), [](uint64_t n) { return n > 0; }));
    workers->stop();
    // A loop with nothing left to finish ends at once; the others wait for
    // their transfers.
    ASSERT_TRUE(workers.wait_for_running(loops_with_transfers));
    // wait_for_running() is also content with fewer loops, so the pause and the exact comparison
    // catch one that ends too soon.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(workers->running(), loops_with_transfers) << "a loop ended before its transfers did";
    EXPECT_FALSE(TestSocket::connect(workers.port(), 2s)) << "a new client was taken during the drain";
    workers->stop();
    // Success within 5 s shows that the second stop doesn't wait for the 60 s drain.
    ASSERT_TRUE(workers.wait_for_running(0));
    for (TestSocket& client : stalled)
        EXPECT_TRUE(client.ended());
    std::string error;
    EXPECT_TRUE(workers->wait(error)) << error;
    std::string log = workers.log();
    // The log numbers loops from 1, while accepted() and end_worker() count from 0. Loops without
    // a transfer must log the drain too.
    for (const char* loop : {"loop 1 of 3: draining", "loop 2 of 3: draining", "loop 3 of 3: draining"})
        EXPECT_NE(log.find(loop), std::string::npos) << log;
}

} // namespace
