// The download's low-speed abort: below 10 bytes per second for 60 seconds.
#include "test_text.h"
#include "http_test_environment.h"

#include "download/http_download.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using testsupport::wide;

using Clock = std::chrono::steady_clock;

// Runs for about a minute of real time, since the limit is measured against the clock and the test
// does not shorten it.
TEST(HttpLowSpeedTest, StalledDownloadEndsAfterSixtySecondsAndKeepsThePartialFile)
{
    auto server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
    ASSERT_TRUE(server);
    testsupport::TempDir folder;
    const std::wstring address = wide(server->url("/stall"));
    std::wstring error;
    const auto started = Clock::now();
    EXPECT_FALSE(util::http_download(wide(folder.file("stalled.bin")), address, error));
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(error, L"下载文件错误:Timeout was reached, 地址:" + address);
    // The bytes that came before the stall stay on disk although the download reports failure.
    EXPECT_EQ(testsupport::read_file(folder.file("stalled.bin")), "0123456789");
    // The lower bound leaves one second for timer rounding; the upper one tells this abort from a
    // much later timeout.
    EXPECT_GE(seconds, 59.0);
    EXPECT_LT(seconds, 70.0);
}

} // namespace
