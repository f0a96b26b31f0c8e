// The real time limits of the transfers.
#include "test_text.h"
#include "http_test_environment.h"

#include "download/http_download.h"
#include "download/http_request.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using testsupport::wide;

using Clock = std::chrono::steady_clock;

TEST(HttpTimeLimitTest, RequestEndsAfterTwentySeconds)
{
    auto server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
    ASSERT_TRUE(server);
    auto record = std::make_unique<util::RecvInfo>();
    record->use_tls = true;
    record->url = wide(server->url("/slow/25000"));
    // Filled beforehand to show that a failed request empties the caller's string instead of
    // leaving old contents in it.
    std::string body = "stale";
    std::wstring error;
    const auto started = Clock::now();
    EXPECT_FALSE(util::http_request(std::nullopt, std::move(record), body, error));
    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(error, L"网络请求失败:Timeout was reached");
    EXPECT_EQ(body, "");
    // The window lies around the twenty seconds: the lower bound rejects a request that failed
    // early for another reason, the upper one a limit that did not take effect.
    EXPECT_GE(seconds, 19.5);
    EXPECT_LT(seconds, 24.0);
}

} // namespace
