// qupdate-relay's health listener as a real process: 200 while it serves
// and its probe reaches the outside, 503 once the probe's destination is
// gone; other requests answered at once, slow, oversized and excess ones
// closed without holding anything up.
#include "net.h"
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

class RelayServerHealth : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& settings)
    {
        options_.settings = settings;
        options_.settings.push_back("health_listen_port=0");
        relay_ = start_relay_server(dir_.path(), options_);
        ASSERT_TRUE(relay_);
        ASSERT_NE(relay_->health_port, 0);
    }

    // The whole answer to `request` on the health port.
    std::string ask(const std::string& request)
    {
        auto socket = TestSocket::connect(relay_->health_port, 5s);
        if (!socket || !socket->send(request))
            return "";
        return socket->receive_all();
    }

    // Asks GET /health until the answer begins with `status` (up to 5 s).
    std::string wait_for(const std::string& status)
    {
        std::string answer;
        auto until = SteadyClock::now() + 5s;
        do {
            answer = ask("GET /health HTTP/1.0\r\n\r\n");
            if (answer.starts_with("HTTP/1.1 " + status))
                break;
            std::this_thread::sleep_for(50ms);
        } while (SteadyClock::now() < until);
        return answer;
    }

    std::string log() { return read_file(relay_->log_path); }

    TempDir dir_;
    RelayServerOptions options_;
    std::optional<RelayServerProcess> relay_;
};

TEST_F(RelayServerHealth, AnswersServingWhileTheProbeReachesTheOutsideAndUnavailableOnceItCannot)
{
    auto outside = TestHttpServer::start(nullptr);
    ASSERT_TRUE(outside);
    std::string destination = "127.0.0.1:" + std::to_string(outside->port());
    options_.allowed_networks = "127.0.0.1/32:" + std::to_string(outside->port());
    start({"health_probe_destination=" + destination, "health_probe_interval_ms=200", "health_probe_timeout_ms=150"});
    std::string answer = wait_for("200");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer << log();
    EXPECT_TRUE(answer.ends_with("\r\n\r\nreached " + destination + "\n")) << answer;

    outside.reset();  // the outside is gone: connections to it are refused
    answer = wait_for("503");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer << log();
    EXPECT_NE(answer.find("cannot reach the outside: cannot connect to " + destination), std::string::npos) << answer;
    std::string text = log();
    EXPECT_NE(text.find("health: reached " + destination), std::string::npos) << text;
    EXPECT_NE(text.find("health: cannot reach the outside"), std::string::npos) << text;
}

TEST_F(RelayServerHealth, AnswersOtherRequestsAtOnceAndClosesSlowAndExcessOnes)
{
    start({});
    EXPECT_TRUE(ask("GET /health HTTP/1.1\r\nHost: x\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(ask("GET /metrics HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(ask("DELETE /health HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 405 "));
    EXPECT_TRUE(ask(std::string{5, 1, 2} + "\r\n\r\n").starts_with("HTTP/1.1 400 "));
    EXPECT_TRUE(ask("GET /health HTTP/1.1\r\nX: " + std::string(4096, 'x')).starts_with("HTTP/1.1 431 "));

    // Many slow clients at once: each is closed within its two seconds,
    // and a request that comes meanwhile is answered at once.
    std::vector<TestSocket> slow;
    for (int i = 0; i < 40; ++i) {
        auto socket = TestSocket::connect(relay_->health_port, 5s);
        ASSERT_TRUE(socket);
        ASSERT_TRUE(socket->send("GET /hea"));
        slow.push_back(std::move(*socket));
    }
    auto started = SteadyClock::now();
    EXPECT_TRUE(ask("GET /health HTTP/1.0\r\n\r\n").starts_with("HTTP/1.1 200 ")) << "after its slots were taken";
    for (TestSocket& socket : slow)
        EXPECT_TRUE(socket.ended());
    EXPECT_LT(SteadyClock::now() - started, 4s);
    auto after = wait_for("200");
    EXPECT_TRUE(after.starts_with("HTTP/1.1 200 OK\r\n")) << after;
}

} // namespace
