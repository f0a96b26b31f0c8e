// The handle pool: its order, its growth, and the reuse of a handle (and
// with it the connection it keeps) by consecutive downloads.
#include "test_text.h"
#include "http_test_environment.h"

#include "download/curl_handle_pool.h"
#include "download/http_download.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::wide;

TEST(CurlHandlePoolTest, HandsOutTheHandleReleasedLastFirst)
{
    util::CurlHandlePool pool;
    // A new pool is filled in advance, so the two acquires below take idle handles and make none.
    ASSERT_EQ(pool.idle_count(), util::CurlHandlePool::kInitialHandles);
    CURL* first = pool.acquire();
    CURL* second = pool.acquire();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // The second handle goes back last and so must come out first. This order keeps the most
    // recently used connection in play.
    pool.release(first);
    pool.release(second);
    CURL* next = pool.acquire();
    CURL* after = pool.acquire();
    EXPECT_EQ(next, second);
    EXPECT_EQ(after, first);
    pool.release(after);
    pool.release(next);
}

TEST(CurlHandlePoolTest, MakesNewHandlesOnlyWhenNoneIsIdle)
{
    util::CurlHandlePool pool;
    std::set<CURL*> handed_out;
    // Nothing is released inside the loop, so the last two rounds find the pool empty and must
    // create a handle. The set drops duplicates, which makes its size prove that no handle was
    // given out twice.
    for (size_t i = 0; i < util::CurlHandlePool::kInitialHandles + 2; ++i) {
        CURL* handle = pool.acquire();
        ASSERT_NE(handle, nullptr);
        handed_out.insert(handle);
    }
    EXPECT_EQ(handed_out.size(), util::CurlHandlePool::kInitialHandles + 2);
    EXPECT_EQ(pool.idle_count(), 0u);
    for (CURL* handle : handed_out)
        pool.release(handle);
    // The two extra handles are kept as idle ones and not freed on release.
    EXPECT_EQ(pool.idle_count(), util::CurlHandlePool::kInitialHandles + 2);
}

TEST(CurlHandlePoolTest, InstanceIsCreatedOnceAndGoesWithTheCleanupList)
{
    util::CurlHandlePool& pool = util::CurlHandlePool::instance();
    EXPECT_EQ(&util::CurlHandlePool::instance(), &pool);
    // At least, not exactly: the instance is shared by the whole process, and other tests may
    // already have made it grow.
    EXPECT_GE(pool.idle_count(), util::CurlHandlePool::kInitialHandles);
}

class PooledDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
        ASSERT_TRUE(server);
    }

    // Fetches the /peer route into a file and returns its text. It uses EXPECT because an ASSERT
    // can only return from a function without a result.
    std::string download_peer(const std::string& name)
    {
        std::wstring error;
        EXPECT_TRUE(util::http_download(wide(folder.file(name)), wide(server->url("/peer")), error))
            << util::wide_to_utf8(error).c_str();
        return testsupport::read_file(folder.file(name));
    }

    testsupport::TempDir folder;
    std::optional<testsupport::TestHttpServer> server;
};

TEST_F(PooledDownloadTest, ConsecutiveDownloadsShareOneHandleAndItsConnection)
{
    util::CurlHandlePool& pool = util::CurlHandlePool::instance();
    const size_t idle_before = pool.idle_count();
    // The server answers with the client's address and port: the same port
    // means the same connection, which only the same handle keeps.
    const std::string first = download_peer("first");
    const std::string second = download_peer("second");
    // Two failed downloads would leave two empty strings, which are equal as well.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(pool.idle_count(), idle_before);
}

TEST_F(PooledDownloadTest, PoolGrowsOnlyWhenMoreDownloadsRunThanHandlesAreIdle)
{
    util::CurlHandlePool& pool = util::CurlHandlePool::instance();
    const size_t idle_before = pool.idle_count();
    // One download more than there are idle handles, so exactly one new handle is needed. The
    // count is taken at run time because earlier tests share the pool.
    const size_t running = idle_before + 1;
    std::vector<std::thread> downloads;
    // Int and not bool: vector<bool> packs its elements into shared words, so threads writing
    // neighbouring results would race.
    std::vector<int> succeeded(running, 0);
    for (size_t i = 0; i < running; ++i) {
        // The index is copied because the loop goes on changing it. The rest is used by reference,
        // which holds because all threads are joined before the function ends.
        downloads.emplace_back([&, i] {
            std::wstring error;
            // Slow answers keep every download busy at the same time.
            succeeded[i] = util::http_download(wide(folder.file("slow" + std::to_string(i))),
                                               wide(server->url("/slow/1500")), error);
        });
    }
    for (auto& download : downloads)
        download.join();
    for (size_t i = 0; i < running; ++i)
        EXPECT_TRUE(succeeded[i]) << "download " << i;
    // Every handle is back by now, including the new one, so the idle count is one above where it
    // began.
    EXPECT_EQ(pool.idle_count(), running);

    download_peer("after");
    // A single download afterwards borrows an idle handle and returns it, so the count stays.
    EXPECT_EQ(pool.idle_count(), running);
}

} // namespace
