// 200 clients at once against the relay server process, on one event loop
// and on several: ordinary, slow, half-open (stalled in the handshake),
// half-closing and malformed ones. Each is served or refused cleanly, every
// loop takes its share, and afterwards the server holds no more
// descriptors than before.
#include "relay_server_process.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

enum class Kind { ordinary, slow, half_open, half_closing, malformed, count };

const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::ordinary:
        return "ordinary";
    case Kind::slow:
        return "slow";
    case Kind::half_open:
        return "half-open";
    case Kind::half_closing:
        return "half-closing";
    case Kind::malformed:
        return "malformed";
    case Kind::count:
        break;
    }
    return "?";
}

size_t body_size(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? 0 : response.size() - end - 4;
}

// True when the client of `kind` was treated as it should be.
bool run_client(Kind kind, uint16_t relay_port, uint16_t target_port, const RelayServerOptions& login)
{
    auto socket = TestSocket::connect(relay_port);
    if (!socket)
        return false;
    std::string handshake = socks5_handshake_bytes(login.user, login.password, "127.0.0.1", target_port);
    switch (kind) {
    case Kind::ordinary: {
        if (socks5_connect(*socket, login.user, login.password, "127.0.0.1", target_port).reply != 0)
            return false;
        return socket->send(http_get("/large/200000")) && body_size(socket->receive_all()) == 200000;
    }
    case Kind::slow: {
        for (char byte : handshake) {
            if (!socket->send(std::string(1, byte)))
                return false;
            std::this_thread::sleep_for(3ms);
        }
        std::string answers = socket->receive(14);
        return answers.size() == 14 && answers[5] == 0 && socket->send(http_get("/ok")) &&
               socket->receive_all().find("200 OK") != std::string::npos;
    }
    case Kind::half_open:
        // Half a greeting, then silence: dropped after the time-out.
        return socket->send(handshake.substr(0, 2)) && socket->ended();
    case Kind::half_closing: {
        if (!socket->send(handshake + http_get("/large/100000")))
            return false;
        socket->shutdown_sending();
        std::string all = socket->receive_all();
        return all.size() > 14 && body_size(all.substr(14)) == 100000;
    }
    case Kind::malformed:
        return socket->send("GET / HTTP/1.1\r\n\r\n") && socket->ended();
    case Kind::count:
        break;
    }
    return false;
}

// The voluntary context switches of each event-loop thread ("relay loop N")
// of process `pid`: each rises as its loop wakes for work.
std::map<std::string, long long> loop_wakes(int pid)
{
    std::map<std::string, long long> wakes;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string name = read_file(task.path().string() + "/comm");
        if (name.rfind("relay loop ", 0) != 0)
            continue;
        name.erase(name.find_last_not_of('\n') + 1);
        std::string status = read_file(task.path().string() + "/status");
        size_t at = status.find("voluntary_ctxt_switches:");
        wakes[name] = at == std::string::npos ? -1 : std::atoll(status.c_str() + at + 24);
    }
    return wakes;
}

// The open descriptors of process `pid`: pipe ends and the others.
struct Descriptors {
    size_t pipe_ends = 0;
    size_t others = 0;
};

Descriptors descriptors(int pid)
{
    Descriptors found;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        ++(target.rfind("pipe:", 0) == 0 ? found.pipe_ends : found.others);
    }
    return found;
}

// Empty pipes an event loop keeps for its next transfers.
constexpr size_t kSparePipesPerLoop = 32;

// Each case runs the same clients against a server with its port served
// by that many event loops.
class RelayServerLoad : public ::testing::TestWithParam<int> {};

TEST_P(RelayServerLoad, ServesOrRefusesTwoHundredMixedClientsOnEveryLoopAndLeaksNoDescriptor)
{
    const int loops = GetParam();
    TempDir dir;
    auto server = TestHttpServer::start(nullptr);
    ASSERT_TRUE(server);
    RelayServerOptions options;
    // Every client comes from 127.0.0.1: the limit per address is lifted
    // above them all.
    options.allowed_networks = "127.0.0.1/32:" + std::to_string(server->port());
    options.settings = {"handshake_timeout_ms=1500", "max_connections_per_address=1024",
                        "workers=" + std::to_string(loops)};
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);
    Descriptors before = descriptors(relay->process.pid());
    ASSERT_GT(before.others, 0u);
    std::map<std::string, long long> wakes_before = loop_wakes(relay->process.pid());
    ASSERT_EQ(wakes_before.size(), static_cast<size_t>(loops));

    constexpr int kClients = 200;
    std::vector<std::thread> clients;
    std::atomic<int> failures[static_cast<int>(Kind::count)] = {};
    for (int i = 0; i < kClients; ++i) {
        Kind kind = static_cast<Kind>(i % static_cast<int>(Kind::count));
        clients.emplace_back([&, kind] {
            if (!run_client(kind, relay->port, server->port(), options))
                ++failures[static_cast<int>(kind)];
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (int k = 0; k < static_cast<int>(Kind::count); ++k)
        EXPECT_EQ(failures[k].load(), 0) << kind_name(static_cast<Kind>(k)) << " clients mistreated";
    for (const auto& [loop, wakes] : loop_wakes(relay->process.pid()))
        EXPECT_GT(wakes, wakes_before[loop]) << loop << " served no client";

    // Every connection is over; the server is back to what it held before,
    // but for the empty pipes each loop keeps for its next transfers.
    Descriptors after;
    for (int attempt = 0; attempt < 50; ++attempt) {
        after = descriptors(relay->process.pid());
        if (after.others == before.others)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(after.others, before.others) << read_file(relay->log_path).substr(0, 4000);
    EXPECT_LE(after.pipe_ends, before.pipe_ends + 2 * kSparePipesPerLoop * static_cast<size_t>(loops));
}

INSTANTIATE_TEST_SUITE_P(Loops, RelayServerLoad, ::testing::Values(1, 4),
                         [](const auto& info) { return std::to_string(info.param); });

// A client that asked the target for `path` through the relay, or nothing
// when the relay did not connect it.
std::optional<TestSocket> get_through(uint16_t relay_port, uint16_t target_port, const RelayServerOptions& login,
                                      const std::string& path)
{
    auto client = TestSocket::connect(relay_port);
    if (!client || socks5_connect(*client, login.user, login.password, "127.0.0.1", target_port).reply != 0 ||
        !client->send(http_get(path)))
        return std::nullopt;
    return client;
}

// Connections that wait on their peers hold no pipe: with a hundred of them
// open, the server holds no more pipes than its loops keep spare.
TEST(RelayServerPipes, AreHeldOnlyByTransfersUnderWay)
{
    TempDir dir;
    auto server = TestHttpServer::start(nullptr);
    ASSERT_TRUE(server);
    RelayServerOptions options;
    options.allowed_networks = "127.0.0.1/32:" + std::to_string(server->port());
    options.settings = {"workers=2"};
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);
    Descriptors before = descriptors(relay->process.pid());
    std::vector<TestSocket> waiting;
    for (int i = 0; i < 100; ++i) {
        auto client = get_through(relay->port, server->port(), options, "/stall");
        ASSERT_TRUE(client);
        ASSERT_NE(client->receive(20).find("200 OK"), std::string::npos) << "the stall's first bytes";
        waiting.push_back(std::move(*client));
    }
    Descriptors holding = descriptors(relay->process.pid());
    EXPECT_EQ(holding.others, before.others + 2 * waiting.size()) << "a client and a target socket each";
    EXPECT_LE(holding.pipe_ends, before.pipe_ends + 2 * kSparePipesPerLoop * 2);
    // And each still gets what comes.
    auto late = get_through(relay->port, server->port(), options, "/large/3000000");
    ASSERT_TRUE(late);
    EXPECT_EQ(body_size(late->receive_all()), 3000000u);
}

// CPU time (user and system) that process `pid` has used.
std::chrono::milliseconds cpu_time(int pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // utime and stime are the 14th and 15th fields; 3 come before the ')'.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14)
            ticks += std::stoll(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

TEST(RelayServerIdle, WaitsWithoutSpinningWhileAClientStopsReading)
{
    TempDir dir;
    auto server = TestHttpServer::start(nullptr);
    ASSERT_TRUE(server);
    RelayServerOptions options;
    options.allowed_networks = "127.0.0.1/32:" + std::to_string(server->port());
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);
    auto client = get_through(relay->port, server->port(), options, "/large/100000000");
    ASSERT_TRUE(client);
    // Every buffer on the way fills up; then the relay has nothing to do.
    std::this_thread::sleep_for(500ms);
    auto used_before = cpu_time(relay->process.pid());
    std::this_thread::sleep_for(1s);
    auto used = cpu_time(relay->process.pid()) - used_before;
    EXPECT_LT(used, 200ms);
    EXPECT_EQ(client->receive(1000).size(), 1000u);  // still relaying
}

} // namespace
