// greenlink.exe for real: started by ChannelState, downloading the test
// server's file through its endpoint, the upstream proxy of its command
// line and the relay server, which alone resolves the server's name.
#include "proxy_peers.h"
#include "relay_programs_fixture.h"
#include "test_pattern.h"
#include "util/encoding.h"

#include <signal.h>
#include <sys/stat.h>

#include <thread>

using namespace std::chrono_literals;

namespace relaytest {
namespace {

// Drives the green channel with real processes, from the download client through the endpoint and
// an optional upstream proxy to the relay server. Parameterized tests run the same steps for each
// kind of upstream; the plain fixture tests cover the direct route, wrong logins and a relay or
// relay server that dies. In each test the relay server starts first, and an upstream is set on
// state_ before start_green(true). Failures are judged by the download's result, error text and
// size.
constexpr long long kFileBytes = 3 * 1024 * 1024 + 17;

struct UpstreamCase {
    const char* name;
    int32_t type;  // ProxyInfo type
    // Decides both how tinyproxy is started and whether upstream_info() fills in a user and
    // password.
    bool login;
    const char* source_address;  // where the proxy connects out from
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const UpstreamCase& upstream, std::ostream* out)
{
    *out << upstream.name;
}

class GreenThroughUpstream : public RelayPrograms, public testing::WithParamInterface<UpstreamCase> {};
// A suite of its own, so that the wrong-password test is instantiated only with upstreams that ask
// for a login.
class GreenThroughUpstreamWithLogin : public GreenThroughUpstream {};

// Gives an empty optional when the proxy does not start. The credentials here must match those in
// upstream_info(), or the downloads that should work are refused.
std::optional<testsupport::ProxyPeer> start_upstream(const UpstreamCase& upstream, const std::string& folder)
{
    switch (upstream.type) {
    case ProxyInfo::kHttp:
        return upstream.login ? testsupport::start_tinyproxy(folder, "up-user", "up-pass")
                              : testsupport::start_tinyproxy(folder);
    case ProxyInfo::kSocks4: return testsupport::start_dante(folder);
    // Every type other than HTTP and SOCKS4 lands here, and this proxy is always started with a
    // login, so a SOCKS5 case needs login set to true.
    default: return testsupport::start_microsocks("up-user", "up-pass");
    }
}

// The password counts only for a case with a login; the refusal test passes a wrong one here while
// the proxy itself keeps the right one.
ProxyInfo upstream_info(const UpstreamCase& upstream, uint16_t port, const char* password = "up-pass")
{
    ProxyInfo proxy;
    proxy.type = upstream.type;
    proxy.enabled = true;
    proxy.address = "127.0.0.1";
    proxy.port = port;
    if (upstream.login) {
        proxy.user = "up-user";
        proxy.password = password;
    }
    return proxy;
}

TEST_P(GreenThroughUpstream, TheFileArrivesWholeThroughTheUpstreamAndTheRelayServer)
{
    start_relay_server();
    auto upstream = start_upstream(GetParam(), folder_.path());
    ASSERT_TRUE(upstream) << GetParam().name << " did not start";
    // The upstream has to be set before the start, and its port is known only once the proxy runs.
    state_.SetUpstream(upstream_info(GetParam(), upstream->port));
    ASSERT_TRUE(start_green(true));

    DownloadResult result = download(green_endpoint(), "/large/" + std::to_string(kFileBytes));
    EXPECT_TRUE(result.ok) << util::wide_to_utf8(result.error).c_str();
    EXPECT_EQ(result.size, kFileBytes);
    // The relay server was reached from the upstream's own address.
    EXPECT_TRUE(relay_server_saw_client_from(GetParam().source_address));

    // And without the upstream nothing arrives.
    upstream->process.kill();
    EXPECT_FALSE(download(green_endpoint(), "/ok").ok);
}

TEST_P(GreenThroughUpstreamWithLogin, AnUpstreamThatRefusesTheLoginFailsTheDownload)
{
    start_relay_server();
    auto upstream = start_upstream(GetParam(), folder_.path());
    ASSERT_TRUE(upstream);
    state_.SetUpstream(upstream_info(GetParam(), upstream->port, "wrong-pass"));
    // The endpoint is expected to start even with a bad upstream password; the refusal shows only
    // when a download uses the route.
    ASSERT_TRUE(start_green(true));

    DownloadResult result = download(green_endpoint(), "/ok");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

// The last argument names each instance after its case, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Upstreams, GreenThroughUpstream,
                         testing::Values(UpstreamCase{"tinyproxy", ProxyInfo::kHttp, false,
                                                      testsupport::kTinyproxySourceAddress},
                                         UpstreamCase{"tinyproxy_with_login", ProxyInfo::kHttp, true,
                                                      testsupport::kTinyproxySourceAddress},
                                         UpstreamCase{"dante_socks4", ProxyInfo::kSocks4, false,
                                                      testsupport::kDanteSourceAddress},
                                         UpstreamCase{"microsocks_with_login", ProxyInfo::kSocks5, true,
                                                      testsupport::kMicrosocksSourceAddress}),
                         [](const testing::TestParamInfo<UpstreamCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Upstreams, GreenThroughUpstreamWithLogin,
                         testing::Values(UpstreamCase{"tinyproxy_with_login", ProxyInfo::kHttp, true,
                                                      testsupport::kTinyproxySourceAddress},
                                         UpstreamCase{"microsocks_with_login", ProxyInfo::kSocks5, true,
                                                      testsupport::kMicrosocksSourceAddress}),
                         [](const testing::TestParamInfo<UpstreamCase>& info) { return info.param.name; });

using GreenEndpoint = RelayPrograms;

TEST_F(GreenEndpoint, WithoutAnUpstreamTheRelayServerAloneCarriesTheFile)
{
    start_relay_server();
    ASSERT_TRUE(start_green(false));
    DownloadResult result = download(green_endpoint(), "/large/" + std::to_string(kFileBytes));
    EXPECT_TRUE(result.ok) << util::wide_to_utf8(result.error).c_str();
    EXPECT_EQ(result.size, kFileBytes);
    EXPECT_TRUE(relay_server_saw_client_from("127.0.0.1"));
    // Only the relay server resolves the name: directly it is unknown.
    EXPECT_FALSE(download(std::nullopt, "/ok").ok);
}

TEST_F(GreenEndpoint, AClientWithTheWrongLoginIsRefused)
{
    start_relay_server();
    ASSERT_TRUE(start_green(false));
    // Tries an arbitrary wrong password, the one that belongs to the enhanced channel, and an
    // empty one; the user name stays right throughout.
    for (const char* password : {"wrong-pass", kEnhancedPassword, ""}) {
        ProxyInfo proxy = green_endpoint();
        proxy.password = password;
        DownloadResult result = download(proxy, "/ok");
        EXPECT_FALSE(result.ok) << "password '" << password << "'";
        EXPECT_FALSE(result.error.empty());
    }
    // The endpoint keeps serving the right login.
    EXPECT_TRUE(download(green_endpoint(), "/ok").ok);
}

TEST_F(GreenEndpoint, ARelayServerThatIsDownFailsTheDownloadWithItsErrorText)
{
    // A port that nothing listens on.
    start_relay_server();
    // Starting the server and then killing it leaves the endpoint with a configured port that has
    // just lost its listener.
    relay_server_->process.kill();
    ASSERT_TRUE(start_green(false));
    DownloadResult result = download(green_endpoint(), "/ok");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    // Accepts zero as well as a negative size, but not a single byte of content.
    EXPECT_LE(result.size, 0);
}

TEST_F(GreenEndpoint, ARelayKilledMidTransferFailsTheDownloadAndLeavesTheFileShort)
{
    start_relay_server();
    ASSERT_TRUE(start_green(false));
    // 1 GiB, meant to keep the transfer running long enough for the kill to land in the middle of
    // it.
    const long long whole = 1024LL * 1024 * 1024;
    DownloadResult result;
    // The thread writes result by reference, so this thread must not read it before join().
    std::thread transfer([&] { result = download(green_endpoint(), "/large/" + std::to_string(whole)); });
    // Kill it once bytes are flowing.
    const std::string target = target_file();
    struct stat info {};
    // Polls until the target file exists and is not empty, for at most 1000 waits of 10 ms, about
    // 10 seconds; after that the kill goes ahead regardless.
    for (int wait = 0; wait < 1000 && !(::stat(target.c_str(), &info) == 0 && info.st_size > 0); ++wait)
        std::this_thread::sleep_for(10ms);
    ::kill(green_pid(), SIGKILL);
    transfer.join();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_LT(result.size, whole);
}

} // namespace
} // namespace relaytest
