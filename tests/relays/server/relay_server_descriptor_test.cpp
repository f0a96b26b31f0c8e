// The relay server out of descriptors. Plain builds only: the sanitizer
// runtimes need descriptors of their own while the server has none (UBSan's
// check that memory is readable opens a pipe, and reports a false error when
// it cannot).
#include "relay_server_process.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

size_t body_size(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? 0 : response.size() - end - 4;
}

// The descriptor limit (one past the highest number allowed) that leaves
// exactly `free` numbers unused in process `pid`. Descriptors it inherited
// with high numbers take no place below the limit, so they are not counted.
size_t descriptor_limit_leaving_free(int pid, size_t free)
{
    std::set<size_t> used;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        used.insert(std::stoul(entry.path().filename().string()));
    size_t number = 0;
    for (size_t unused = 0;; ++number) {
        if (!used.count(number) && ++unused == free)
            return number + 1;
    }
}

// Sets the descriptor limit of process `pid`, which serves as `user`.
// prlimit() on another user's process needs CAP_SYS_RESOURCE, which root in
// a container may lack; a child that becomes that user needs nothing.
bool set_descriptor_limit(int pid, const std::string& user, const rlimit& limit)
{
    if (::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0)
        return true;
    if (errno != EPERM)
        return false;
    passwd* account = ::getpwnam(user.c_str());
    if (!account)
        return false;
    pid_t child = ::fork();
    if (child == 0) {
        bool set = ::setgroups(0, nullptr) == 0 && ::setgid(account->pw_gid) == 0 &&
                   ::setuid(account->pw_uid) == 0 && ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
        ::_exit(set ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until the server's log names `count` accepted clients.
bool log_shows_accepted(const std::string& log_path, size_t count)
{
    for (int i = 0; i < 500; ++i) {
        const std::string log = read_file(log_path);
        size_t accepted = 0;
        for (size_t at = log.find(" accepted\n"); at != std::string::npos; at = log.find(" accepted\n", at + 1))
            ++accepted;
        if (accepted >= count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(RelayServerOutOfDescriptors, ClosesNewClientsAtOnceAndServesAgainOnceFreed)
{
    TempDir dir;
    auto server = TestHttpServer::start(nullptr);
    ASSERT_TRUE(server);
    RelayServerOptions options;
    options.allowed_networks = "127.0.0.1/32:" + std::to_string(server->port());
    // One loop: the count of free descriptors is the whole process's, and
    // every other loop would hold descriptors of its own that it may still
    // be opening while the count is taken.
    options.settings = {"handshake_timeout_ms=20000", "workers=1"};
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);
    // Room for exactly one relayed connection: its two sockets and two pipes.
    constexpr size_t kPerConnection = 6;
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = descriptor_limit_leaving_free(relay->process.pid(), kPerConnection);
    ASSERT_TRUE(set_descriptor_limit(relay->process.pid(), options.run_as, limit)) << std::strerror(errno);

    std::vector<TestSocket> holding;
    for (size_t i = 0; i < kPerConnection; ++i) {
        auto socket = TestSocket::connect(relay->port);
        ASSERT_TRUE(socket);
        ASSERT_TRUE(socket->send(std::string{5}));
        holding.push_back(std::move(*socket));
    }
    ASSERT_TRUE(log_shows_accepted(relay->log_path, kPerConnection)) << read_file(relay->log_path);
    auto surplus = TestSocket::connect(relay->port, 3s);
    ASSERT_TRUE(surplus) << std::strerror(errno) << "\n" << read_file(relay->log_path);
    EXPECT_TRUE(surplus->ended()) << read_file(relay->log_path);  // closed at once, not left queued
    EXPECT_NE(read_file(relay->log_path).find("out of descriptors"), std::string::npos);

    holding.clear();
    std::this_thread::sleep_for(300ms);
    auto served = TestSocket::connect(relay->port);
    ASSERT_TRUE(served);
    ASSERT_EQ(socks5_connect(*served, options.user, options.password, "127.0.0.1", server->port()).reply, 0)
        << read_file(relay->log_path);
    ASSERT_TRUE(served->send(http_get("/large/100000")));
    EXPECT_EQ(body_size(served->receive_all()), 100000u);
}

} // namespace
