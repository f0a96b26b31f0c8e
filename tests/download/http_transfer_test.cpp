// util::http_download and util::http_request against the local test server:
// results, error pages, URL preparation, trust and every failure's text.
#include "test_text.h"
#include "http_test_environment.h"

#include "download/curl_handle_pool.h"
#include "download/http_download.h"
#include "download/http_request.h"
#include "net.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "test_pattern.h"
#include "util/encoding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::wide;

// Gives each test its own server, signed by the trusted authority, and its own folder. The two
// helpers reset error and body before each call, so what a test reads afterwards comes from that
// call.
class HttpTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
        ASSERT_TRUE(server) << "the test server did not start";
    }

    std::wstring url(const std::string& path) const { return wide(server->url(path)); }
    std::string target(const std::string& name) const { return folder.file(name); }

    // Downloads `url` into `name`; the error text stays "untouched" on success.
    bool download(const std::string& name, const std::wstring& address)
    {
        error = L"untouched";
        return util::http_download(wide(target(name)), address, error);
    }

    // Without a body the request is a GET, with one a POST. The record is built anew each time
    // because http_request takes ownership of it.
    bool request(const std::wstring& address, const std::string& post_body = {}, bool use_tls = true)
    {
        auto record = std::make_unique<util::RecvInfo>();
        record->use_tls = use_tls;
        record->url = address;
        record->post_body = util::Utf8String(post_body.data(), post_body.size());
        error = L"untouched";
        // A leftover "stale" would show that the call neither replaced nor cleared the string; the
        // failure tests expect it empty.
        body = "stale";
        return util::http_request(std::nullopt, std::move(record), body, error);
    }

    testsupport::TempDir folder;
    std::optional<testsupport::TestHttpServer> server;
    std::wstring error;
    std::string body;
};

TEST_F(HttpTransferTest, DownloadWritesTheAnswerToTheFile)
{
    ASSERT_TRUE(download("ok.bin", url("/ok"))) << util::wide_to_utf8(error).c_str();
    EXPECT_EQ(testsupport::read_file(target("ok.bin")), "hello from the test server\n");
    EXPECT_EQ(error, L"untouched");

    struct stat info {};
    ASSERT_EQ(::stat(target("ok.bin").c_str(), &info), 0);
    // The mask drops the file type bits. Owner read and write is all that may remain, whatever the
    // content.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(HttpTransferTest, DownloadKeepsEveryByteOfALargeFileInOrder)
{
    // 25165947 bytes: the odd 123 at the end make the last piece an uneven one, so a lost tail
    // shows in the size.
    constexpr size_t kBytes = 24 * 1024 * 1024 + 123;
    ASSERT_TRUE(download("large.bin", url("/large/" + std::to_string(kBytes))));
    const std::string got = testsupport::read_file(target("large.bin"));
    ASSERT_EQ(got.size(), kBytes);
    // ASSERT stops at the first wrong byte. With EXPECT, one shifted block could report millions
    // of failures.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], testsupport::test_pattern_byte(i)) << "at byte " << i;
}

TEST_F(HttpTransferTest, DownloadTruncatesAnEarlierLongerFile)
{
    // The new answer has 27 bytes; without truncation 99973 old ones would remain behind it.
    ASSERT_TRUE(testsupport::write_file(target("again.bin"), std::string(100000, 'o')));
    ASSERT_TRUE(download("again.bin", url("/ok")));
    EXPECT_EQ(testsupport::read_file(target("again.bin")), "hello from the test server\n");
}

TEST_F(HttpTransferTest, ErrorPagesAndRedirectBodiesAreTheResult)
{
    struct Case {
        const char* path;
        const char* body;
    };
    // An HTTP status is no failure for either function: the body of a 404 or of an unfollowed
    // redirect is delivered with a true result. Callers must therefore check the contents
    // themselves.
    const std::vector<Case> cases = {
        {"/missing", "<html><body><h1>404 Not Found</h1></body></html>\n"},
        {"/redirect", "<html><body>moved to /ok</body></html>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(download("page.html", url(c.path)));
        EXPECT_EQ(testsupport::read_file(target("page.html")), c.body);
        EXPECT_TRUE(request(url(c.path)));
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(error, L"untouched");
    }
}

TEST_F(HttpTransferTest, UrlIsSentWithHighBytesAndSpacesEncoded)
{
    // The two Chinese characters are six UTF-8 bytes and become six escapes, and the space becomes
    // %20. The existing %41 passes through as it is, neither decoded to A nor escaped again to
    // %2541.
    ASSERT_TRUE(request(url("/target/下载 a?v=1&y=%41")));
    EXPECT_EQ(body, "/target/%E4%B8%8B%E8%BD%BD%20a?v=1&y=%41");
}

TEST_F(HttpTransferTest, RequestGetsAndPostsIntoMemory)
{
    EXPECT_TRUE(request(url("/ok")));
    EXPECT_EQ(body, "hello from the test server\n");

    EXPECT_TRUE(request(url("/echo"), "0123456789"));
    EXPECT_EQ(body, "0123456789");

    // Large enough for several read callbacks and libcurl's 100-continue.
    std::string large(3 * 1024 * 1024 + 7, '\0');
    testsupport::fill_test_pattern(large.data(), 0, large.size());
    EXPECT_TRUE(request(url("/echo"), large));
    EXPECT_EQ(body, large);
}

TEST_F(HttpTransferTest, RequestWithoutTlsOptionsStillChecksTheCertificate)
{
    EXPECT_TRUE(request(url("/ok"), {}, false));
    EXPECT_EQ(body, "hello from the test server\n");
}

TEST_F(HttpTransferTest, DownloadIntoAMissingFolderFailsWithThePathAndTakesNoHandle)
{
    // The pool's count must be the same afterwards: the file is opened before a handle is taken,
    // so a bad path costs none.
    const size_t idle_before = util::CurlHandlePool::instance().idle_count();
    const std::string missing = target("no such folder/QXSW_INST.tmp");
    EXPECT_FALSE(download("no such folder/QXSW_INST.tmp", url("/ok")));
    EXPECT_EQ(error, L"打开文件失败:" + wide(missing));
    EXPECT_EQ(util::CurlHandlePool::instance().idle_count(), idle_before);
    // The missing folder is not created on the way either.
    EXPECT_NE(::access(folder.file("no such folder").c_str(), F_OK), 0);
}

TEST_F(HttpTransferTest, DownloadDoesNotFollowALinkPlantedAtThePath)
{
    ASSERT_TRUE(testsupport::write_file(target("elsewhere"), "precious"));
    ASSERT_EQ(::symlink(target("elsewhere").c_str(), target("planted").c_str()), 0);
    EXPECT_FALSE(download("planted", url("/ok")));
    // The refusal comes from opening the file, before any transfer, so the text carries the path
    // and not the address.
    EXPECT_EQ(error, L"打开文件失败:" + wide(target("planted")));
    EXPECT_EQ(testsupport::read_file(target("elsewhere")), "precious");
}

TEST_F(HttpTransferTest, FullDiskFailsTheDownload)
{
    // /dev/full takes nothing: a large answer fails in the write callback,
    // a small one only when the stream's buffer is flushed on closing.
    for (const std::string path : {"/large/1048576", "/ok"}) {
        SCOPED_TRACE(path);
        error = L"untouched";
        // Called directly, because the download() helper would place the name inside the test
        // folder.
        EXPECT_FALSE(util::http_download(L"/dev/full", url(path), error));
        EXPECT_EQ(error, L"下载文件错误:Failed writing received data to disk/application, 地址:" + url(path));
    }
}

TEST_F(HttpTransferTest, CutAnswerFailsAndLeavesThePartialFile)
{
    EXPECT_FALSE(download("cut.bin", url("/cut")));
    EXPECT_EQ(error, L"下载文件错误:Transferred a partial file, 地址:" + url("/cut"));
    // The ten bytes that arrived stay in the file although the call failed, whereas the in-memory
    // request below discards its part. A caller of http_download must go by the result, not by the
    // file's presence.
    EXPECT_EQ(testsupport::read_file(target("cut.bin")), "0123456789");

    EXPECT_FALSE(request(url("/cut")));
    EXPECT_EQ(error, L"网络请求失败:Transferred a partial file");
    EXPECT_EQ(body, "");
}

TEST_F(HttpTransferTest, ServerWithAnUntrustedCertificateIsRefused)
{
    // A second server whose certificate comes from the authority that the process was not told to
    // trust. Everything else matches the working case, so the refusal rests on the certificate.
    auto stranger = testsupport::TestHttpServer::start(&httptest::environment().untrusted);
    ASSERT_TRUE(stranger);
    const std::wstring address = wide(stranger->url("/ok"));
    EXPECT_FALSE(download("stranger.bin", address));
    EXPECT_EQ(error, L"下载文件错误:SSL peer certificate or SSH remote key was not OK, 地址:" + address);
    EXPECT_EQ(testsupport::read_file(target("stranger.bin")), "");

    EXPECT_FALSE(request(address));
    EXPECT_EQ(error, L"网络请求失败:SSL peer certificate or SSH remote key was not OK");
    EXPECT_EQ(body, "");
}

TEST_F(HttpTransferTest, UnreachableServersGiveLibcurlsText)
{
    struct Case {
        std::string address;
        const wchar_t* reason;
    };
    // The first port was free a moment ago, so the connection is refused. The second name ends in
    // .invalid, a domain reserved so that it never resolves.
    const std::vector<Case> cases = {
        {"https://127.0.0.1:" + std::to_string(testsupport::free_tcp_port()) + "/ok", L"Couldn't connect to server"},
        {"https://no-such-host.invalid/ok", L"Couldn't resolve host name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_FALSE(download("unreachable.bin", wide(c.address)));
        EXPECT_EQ(error, L"下载文件错误:" + std::wstring(c.reason) + L", 地址:" + wide(c.address));
        EXPECT_FALSE(request(wide(c.address)));
        EXPECT_EQ(error, L"网络请求失败:" + std::wstring(c.reason));
        EXPECT_EQ(body, "");
    }
}

TEST_F(HttpTransferTest, LongErrorTextIsCutTo1022Characters)
{
    const std::string address =
        "https://127.0.0.1:" + std::to_string(testsupport::free_tcp_port()) + "/" + std::string(600, 'a');
    std::wstring long_url = wide(address);
    // These take three bytes each in UTF-8 but count once in the wide text. With a five-digit port
    // 662 characters come before them, so the cut at 1022 falls after the 360th and shows that
    // characters are counted, not bytes.
    for (int i = 0; i < 500; ++i)
        long_url += L'文';
    EXPECT_FALSE(download("long.bin", long_url));
    const std::wstring full = L"下载文件错误:Couldn't connect to server, 地址:" + long_url;
    // Makes sure there is something to cut; otherwise substr would return the whole text and the
    // check below would prove nothing about the limit.
    ASSERT_GT(full.size(), 1022u);
    EXPECT_EQ(error, full.substr(0, 1022));
}

} // namespace
