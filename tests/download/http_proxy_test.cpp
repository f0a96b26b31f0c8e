// Transfers through real proxies: tinyproxy (HTTP, with and without a
// login), dante (SOCKS4) and microsocks (SOCKS5 with a login). Each proxy
// connects from an address of its own, which the test server's /peer route
// reports, so a test sees which way a transfer went.
#include "test_text.h"
#include "http_test_environment.h"

#include "download/http_download.h"
#include "download/http_request.h"
#include "download/resolve_ipv4.h"
#include "proxy_peers.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::wide;

std::string address_of(const std::string& peer)
{
    return peer.substr(0, peer.find(':'));
}

// Builds an enabled record for a proxy on this machine. Leaving out user and password gives empty
// strings, which stand for no login.
ProxyInfo proxy_record(int32_t type, uint16_t port, const std::string& user = {}, const std::string& password = {})
{
    ProxyInfo proxy;
    proxy.address = "127.0.0.1";
    proxy.port = port;
    proxy.enabled = true;
    proxy.user = util::GbkString(user.data(), user.size());
    proxy.password = util::GbkString(password.data(), password.size());
    proxy.type = type;
    return proxy;
}

// Each test gets its own server and folder. The two helpers clear the shared error text first, so
// a message found afterwards belongs to the latest call.
class HttpProxyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = testsupport::TestHttpServer::start(&httptest::environment().trusted);
        ASSERT_TRUE(server) << "the test server did not start";
    }

    bool download(const std::wstring& address, const ProxyInfo& proxy)
    {
        error.clear();
        return util::http_download(wide(folder.file("out.bin")), address, error, proxy);
    }

    std::string downloaded() const { return testsupport::read_file(folder.file("out.bin")); }

    // Sends one request and leaves the answer in body. The record is made anew for every call
    // because http_request takes ownership of it. Without a post_body argument the body stays
    // empty.
    bool request(const std::wstring& address, const ProxyInfo& proxy, const std::string& post_body = {})
    {
        auto record = std::make_unique<util::RecvInfo>();
        record->use_tls = true;
        record->url = address;
        record->post_body = util::Utf8String(post_body.data(), post_body.size());
        error.clear();
        return util::http_request(proxy, std::move(record), body, error);
    }

    testsupport::TempDir folder;
    std::optional<testsupport::TestHttpServer> server;
    std::wstring error;
    std::string body;
};

struct ProxyKind {
    const char* name;
    int32_t type;
    const char* user;
    const char* password;
    const char* source_address;  // where the proxy connects from
    // Starts the proxy and gives an empty optional when that fails. The folder is for proxies that
    // need files of their own; microsocks ignores it.
    std::function<std::optional<testsupport::ProxyPeer>(const std::string& folder)> start;
};

std::vector<ProxyKind> proxy_kinds()
{
    return {
        {"tinyproxy", ProxyInfo::kHttp, "", "", testsupport::kTinyproxySourceAddress,
         [](const std::string& f) { return testsupport::start_tinyproxy(f); }},
        {"tinyproxy with login", ProxyInfo::kHttp, "alice", "s3cret", testsupport::kTinyproxySourceAddress,
         [](const std::string& f) { return testsupport::start_tinyproxy(f, "alice", "s3cret"); }},
        {"dante", ProxyInfo::kSocks4, "", "", testsupport::kDanteSourceAddress,
         [](const std::string& f) { return testsupport::start_dante(f); }},
        {"microsocks", ProxyInfo::kSocks5, "bob", "pa55", testsupport::kMicrosocksSourceAddress,
         [](const std::string&) { return testsupport::start_microsocks("bob", "pa55"); }},
    };
}

TEST_F(HttpProxyTest, DownloadAndRequestGoThroughEachProxyKind)
{
    for (const ProxyKind& kind : proxy_kinds()) {
        SCOPED_TRACE(kind.name);
        // Declared before the peer and so destroyed after it: the folder outlasts the proxy that
        // was started with it. Both are made anew for each kind.
        testsupport::TempDir proxy_folder;
        auto peer = kind.start(proxy_folder.path());
        ASSERT_TRUE(peer) << "could not start " << kind.name;
        // The port is known only once the proxy runs, so the record cannot be part of the table.
        const ProxyInfo proxy = proxy_record(kind.type, peer->port, kind.user, kind.password);

        ASSERT_TRUE(download(wide(server->url("/peer")), proxy)) << util::wide_to_utf8(error).c_str();
        EXPECT_EQ(address_of(downloaded()), kind.source_address);

        ASSERT_TRUE(request(wide(server->url("/peer")), proxy)) << util::wide_to_utf8(error).c_str();
        EXPECT_EQ(address_of(body), kind.source_address);

        // The echo route returns what was posted, which shows that a body survives the way through
        // the proxy as well.
        ASSERT_TRUE(request(wide(server->url("/echo")), proxy, "through a proxy"));
        EXPECT_EQ(body, "through a proxy");
    }
}

TEST_F(HttpProxyTest, OtherTypeCodesAndAnEmptyAddressGoDirectly)
{
    // This proxy runs and accepts the login, and it connects from its own address. A record that
    // was wrongly followed would therefore still succeed, and only the reported address would give
    // it away.
    auto peer = testsupport::start_microsocks("bob", "pa55");
    ASSERT_TRUE(peer);
    struct Case {
        int32_t type;
        const char* address;
    };
    // Each record names a working proxy (or none): only the type decides.
    const std::vector<Case> cases = {
        {ProxyInfo::kNone, "127.0.0.1"}, {1, "127.0.0.1"}, {2, "127.0.0.1"}, {3, "127.0.0.1"},
        {6, "127.0.0.1"},  {7, "127.0.0.1"}, {-1, "127.0.0.1"}, {ProxyInfo::kSocks5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ProxyInfo proxy = proxy_record(c.type, peer->port, "bob", "pa55");
        // Replaces the address that proxy_record filled in. The last case has a valid SOCKS5 type
        // but an empty address, and that alone must make the transfer go directly.
        proxy.address = c.address;
        ASSERT_TRUE(download(wide(server->url("/peer")), proxy)) << util::wide_to_utf8(error).c_str();
        EXPECT_EQ(address_of(downloaded()), "127.0.0.1");
        ASSERT_TRUE(request(wide(server->url("/peer")), proxy));
        EXPECT_EQ(address_of(body), "127.0.0.1");
    }
}

TEST_F(HttpProxyTest, Socks5ProxyResolvesANameTheClientCannot)
{
    const std::string host = httptest::kProxyOnlyHost;
    // If this machine could resolve the name, the downloads below would pass even with the lookup
    // done on the client, and the test would prove nothing.
    ASSERT_EQ(util::resolve_ipv4(util::GbkString(host.c_str())), util::GbkString()) << "the name must not resolve here";
    // The hosts file is given to the proxy alone, so only the proxy can turn the name into an
    // address. The client has to hand the name over unresolved.
    auto peer = testsupport::start_microsocks("bob", "pa55", httptest::environment().proxy_hosts_file);
    ASSERT_TRUE(peer) << "microsocks did not start with a private hosts file";
    const ProxyInfo proxy = proxy_record(ProxyInfo::kSocks5, peer->port, "bob", "pa55");
    const std::wstring address = wide(server->url("/peer", host));

    ASSERT_TRUE(download(address, proxy)) << util::wide_to_utf8(error).c_str();
    EXPECT_EQ(address_of(downloaded()), testsupport::kMicrosocksSourceAddress);
    ASSERT_TRUE(request(address, proxy));
    EXPECT_EQ(address_of(body), testsupport::kMicrosocksSourceAddress);

    // The counter-check: the same address without a proxy fails at the lookup, so the successes
    // above came from the proxy's own resolving.
    EXPECT_FALSE(download(address, proxy_record(ProxyInfo::kNone, peer->port)));
    EXPECT_EQ(error, L"下载文件错误:Couldn't resolve host name, 地址:" + address);
}

TEST_F(HttpProxyTest, WrongProxyLoginFails)
{
    testsupport::TempDir proxy_folder;
    auto socks = testsupport::start_microsocks("bob", "pa55");
    auto http = testsupport::start_tinyproxy(proxy_folder.path(), "alice", "s3cret");
    ASSERT_TRUE(socks && http);
    struct Case {
        const char* name;
        ProxyInfo proxy;
        const wchar_t* reason;
    };
    // A SOCKS5 proxy refuses the login within its handshake, and libcurl has an error of its own
    // for that. An HTTP proxy refuses the tunnel with a 407 answer, which libcurl reports as a
    // failure to receive.
    const std::vector<Case> cases = {
        {"socks5, wrong password", proxy_record(ProxyInfo::kSocks5, socks->port, "bob", "wrong"),
         L"proxy handshake error"},
        {"socks5, no login", proxy_record(ProxyInfo::kSocks5, socks->port), L"proxy handshake error"},
        {"http, wrong password", proxy_record(ProxyInfo::kHttp, http->port, "alice", "wrong"),
         L"Failure when receiving data from the peer"},
    };
    const std::wstring address = wide(server->url("/ok"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both entry points are tried with each record, since they word the same reason
        // differently: the download's message ends with the address, the request's has only a
        // prefix and the reason.
        EXPECT_FALSE(download(address, c.proxy));
        EXPECT_EQ(error, L"下载文件错误:" + std::wstring(c.reason) + L", 地址:" + address);
        EXPECT_FALSE(request(address, c.proxy));
        EXPECT_EQ(error, L"网络请求失败:" + std::wstring(c.reason));
    }
}

TEST_F(HttpProxyTest, PostBodyIsSentAgainAfterTheProxyAsksForALogin)
{
    // Plain HTTP, so the proxy sees the POST itself: the first try goes
    // without a login, the proxy answers 407, and libcurl rewinds the body
    // through the seek callback to send it again with the login.
    auto plain = testsupport::TestHttpServer::start(nullptr);
    testsupport::TempDir proxy_folder;
    auto http = testsupport::start_tinyproxy(proxy_folder.path(), "alice", "s3cret");
    // Both are checked before either port is used, as reading from an empty optional is undefined.
    ASSERT_TRUE(plain && http);
    // The login is right this time, so the second try is let through and the request as a whole
    // succeeds.
    const ProxyInfo proxy = proxy_record(ProxyInfo::kHttp, http->port, "alice", "s3cret");
    ASSERT_TRUE(request(wide(plain->url("/echo")), proxy, "0123456789")) << util::wide_to_utf8(error).c_str();
    // Without the rewind, the read position would still be at 10 after the first try, and the
    // second would have no bytes left to send.
    EXPECT_EQ(body, "0123456789");
}

} // namespace
