// A download ends early when another thread requests a stop: a stalled
// transfer does not wait for its 60 s low-speed limit.
#include "test_text.h"
#include "http_test_environment.h"

#include "download/http_download.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace {

using testsupport::wide;

using Clock = std::chrono::steady_clock;

TEST(HttpStopTest, StopFromAnotherThreadEndsAStalledDownloadWithoutWaitingForTheLimit)
{
    auto server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
    ASSERT_TRUE(server);
    testsupport::TempDir folder;
    const std::wstring address = wide(server->url("/stall"));
    std::stop_source stop;
    // The download blocks the main thread, so the stop has to come from a second one. Half a
    // second lets the transfer reach its stall with the first ten bytes written, which are
    // expected in the file below.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.request_stop();
    });
    std::wstring error;
    const auto started = Clock::now();
    EXPECT_FALSE(util::http_download(wide(folder.file("stalled.bin")), address, error, std::nullopt, stop.get_token()));
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The thread holds a reference to stop, so it is joined before that goes out of scope.
    stopper.join();
    // The stop reaches the caller as libcurl's text for a transfer ended by a callback, in the
    // usual failure format with the address.
    EXPECT_EQ(error, L"下载文件错误:Operation was aborted by an application callback, 地址:" + address);
    EXPECT_EQ(testsupport::read_file(folder.file("stalled.bin")), "0123456789");
    // Far below the 60 s limit, however loaded the machine.
    EXPECT_LT(seconds, 20.0);
}

TEST(HttpStopTest, DownloadStoppedBeforeItStartsNeverReachesTheServer)
{
    auto server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
    ASSERT_TRUE(server);
    testsupport::TempDir folder;
    std::stop_source stop;
    // Requested before the call, so the token is already stopped when the download first sees it.
    // The route would answer normally, so a false result can only come from the stop.
    stop.request_stop();
    std::wstring error;
    EXPECT_FALSE(util::http_download(wide(folder.file("never.bin")), wide(server->url("/ok")), error, std::nullopt,
                                     stop.get_token()));
    EXPECT_EQ(testsupport::read_file(folder.file("never.bin")), "");
}

TEST(HttpStopTest, DownloadWithAStopNeverRequestedCompletes)
{
    auto server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
    ASSERT_TRUE(server);
    testsupport::TempDir folder;
    // The token is live but never triggered: merely passing one must not cut a transfer of 300000
    // bytes short.
    std::stop_source stop;
    std::wstring error;
    EXPECT_TRUE(util::http_download(wide(folder.file("whole.bin")), wide(server->url("/large/300000")), error,
                                    std::nullopt, stop.get_token()))
        << util::wide_to_utf8(error).c_str();
    EXPECT_EQ(testsupport::read_file(folder.file("whole.bin")).size(), 300000u);
}

} // namespace
