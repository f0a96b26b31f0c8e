// The relay service with a route through each kind of upstream proxy and
// then the relay server, against real peers: the download arrives whole,
// the relay server saw the peer's own address (so the route was taken), and
// the target's name resolves only where the relay server runs.
#include "proxy_peers.h"
#include "relay_server_process.h"
#include "service_runner.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "test_pattern.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace testsupport;

// The name is under .test, a domain reserved for testing, so public DNS has no entry for it. Only
// the hosts file given to the relay server leads it to 127.0.0.1.
constexpr const char* kPrivateName = "relay-only.test";
constexpr const char* kClientUser = "client-user";
constexpr const char* kClientPassword = "client-secret-7781";
// The size is odd, so the last piece of the download never fills a buffer of even size.
constexpr size_t kDownloadBytes = 3 * 1000 * 1000 + 17;

struct RouteCase {
    const char* name;
    relays::HopKind kind;
    const char* source_address;  // where the peer connects from
    // A function and not a running peer: the table is built when the tests are registered, before
    // any of them has a folder. An empty result fails the test that asked for the peer.
    std::function<std::optional<ProxyPeer>(const std::string& folder)> start;
    std::optional<relays::Login> login;
    const char* relay_host;  // how the route names the relay server
};

std::vector<RouteCase> route_cases()
{
    return {
        {"tinyproxy", relays::HopKind::http_connect, kTinyproxySourceAddress,
         [](const std::string& folder) { return start_tinyproxy(folder); }, std::nullopt, "127.0.0.1"},
        {"tinyproxy_with_login", relays::HopKind::http_connect, kTinyproxySourceAddress,
         [](const std::string& folder) { return start_tinyproxy(folder, "proxyuser", "proxy-pass"); },
         relays::Login{"proxyuser", "proxy-pass"}, "127.0.0.1"},
        // SOCKS4 takes addresses only: the relay server's name is looked up
        // by the service.
        {"dante_as_socks4", relays::HopKind::socks4, kDanteSourceAddress,
         [](const std::string& folder) { return start_dante(folder); }, std::nullopt, "localhost"},
        {"microsocks_with_login", relays::HopKind::socks5, kMicrosocksSourceAddress,
         [](const std::string&) { return start_microsocks("socksuser", "socks-pass"); },
         relays::Login{"socksuser", "socks-pass"}, "127.0.0.1"},
    };
}

class RelayRoute : public ::testing::TestWithParam<RouteCase> {
protected:
    // The order matters: the certificate is needed to start the test server, and the port of that
    // server goes into the rules of the relay server. A failed ASSERT here also keeps the test
    // body from running.
    void SetUp() override
    {
        auto certificates = make_test_certificates(dir_.path(), "Relay Route Test CA", {kPrivateName});
        ASSERT_TRUE(certificates);
        certificates_ = *certificates;
        server_ = TestHttpServer::start(&certificates_);
        ASSERT_TRUE(server_);
        std::string hosts = dir_.file("hosts");
        // This file stands in for /etc/hosts, so it has to name localhost as well.
        ASSERT_TRUE(write_file(hosts, "127.0.0.1 localhost\n127.0.0.1 " + std::string(kPrivateName) + "\n"));
        RelayServerOptions options;
        options.hosts_file = hosts;
        // The test server by its name, which leads to a loopback address.
        const std::string port = std::to_string(server_->port());
        options.allowed_destinations = std::string(kPrivateName) + ":" + port;
        options.allowed_networks = "127.0.0.1/32:" + port;
        relay_ = start_relay_server(dir_.path(), options);
        ASSERT_TRUE(relay_);
        relay_login_ = relays::Login{options.user, options.password};
    }

    relays::ServiceConfig config(relays::Hop upstream)
    {
        relays::ServiceConfig config;
        // The hops are in the order in which the route takes them: the upstream proxy first, then
        // the relay server. That makes route.back() the relay server, which the refused login test
        // relies on.
        config.client_login = {kClientUser, kClientPassword};
        config.route = {std::move(upstream), relays::Hop{relays::HopKind::socks5, GetParam().relay_host, relay_->port,
                                                         relay_login_}};
        return config;
    }

    // curl through the service; its exit code.
    int download(uint16_t service_port, const std::string& output)
    {
        // The URL carries the private name, and --socks5-hostname makes curl pass it on
        // unresolved. The certificate is issued for that name and checked against the test CA
        // alone.
        std::string url = server_->url("/large/" + std::to_string(kDownloadBytes), kPrivateName);
        return run_command({"curl", "-sS", "--max-time", "60", "--cacert", certificates_.ca_file,
                            "--socks5-hostname", "127.0.0.1:" + std::to_string(service_port), "--proxy-user",
                            std::string(kClientUser) + ":" + kClientPassword, "-o", output, url});
    }

    // Members are destroyed in reverse order, so the folder goes last, after the processes that
    // use files in it.
    TempDir dir_;
    TestCertificates certificates_;
    std::optional<TestHttpServer> server_;
    std::optional<RelayServerProcess> relay_;
    relays::Login relay_login_;
};

bool is_test_pattern(const std::string& bytes)
{
    // An empty string passes, so the caller compares the size as well.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != test_pattern_byte(i))
            return false;
    }
    return true;
}

TEST_P(RelayRoute, CarriesTheDownloadThroughThePeerAndTheRelayServer)
{
    const RouteCase& c = GetParam();
    // The name must not resolve here, or the test proves nothing.
    ASSERT_NE(run_command({"getent", "hosts", kPrivateName}), 0);
    // Declared before the peer, so the folder is removed only after the peer is gone.
    TempDir peer_dir;
    std::optional<ProxyPeer> peer = c.start(peer_dir.path());
    ASSERT_TRUE(peer);
    ServiceRunner service(config(relays::Hop{c.kind, "127.0.0.1", peer->port, c.login}));
    ASSERT_TRUE(service.running()) << service.error();

    std::string output = dir_.file("download.bin");
    ASSERT_EQ(download(service.port(), output), 0) << service.log() << read_file(relay_->log_path);
    std::string bytes = read_file(output);
    EXPECT_EQ(bytes.size(), kDownloadBytes);
    EXPECT_TRUE(is_test_pattern(bytes));
    // The relay server was reached from the peer's own address.
    EXPECT_NE(read_file(relay_->log_path).find(std::string(" ") + c.source_address + ":"), std::string::npos)
        << read_file(relay_->log_path);
}

TEST_P(RelayRoute, TellsTheClientWhenTheRelayServerRefusesTheRouteLogin)
{
    const RouteCase& c = GetParam();
    TempDir peer_dir;
    std::optional<ProxyPeer> peer = c.start(peer_dir.path());
    ASSERT_TRUE(peer);
    relays::ServiceConfig wrong = config(relays::Hop{c.kind, "127.0.0.1", peer->port, c.login});
    // Only the password for the last hop is changed. The upstream proxy still accepts its login,
    // so the refusal can only come from the relay server.
    wrong.route.back().login->password = "not-the-password";
    ServiceRunner service(wrong);
    ASSERT_TRUE(service.running()) << service.error();
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    Socks5Answers answers = socks5_connect(*socket, kClientUser, kClientPassword, kPrivateName, server_->port());
    // In SOCKS5, 0x02 means that the connection is not allowed by the rules, which sets a refused
    // login apart from a peer that cannot be reached.
    EXPECT_EQ(answers.reply, 0x02) << service.log();
    EXPECT_TRUE(socket->ended());
    // The log may tell of the refusal but must not hold the password that was tried.
    EXPECT_EQ(service.log().find("not-the-password"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EachUpstreamKind, RelayRoute, ::testing::ValuesIn(route_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An upstream proxy that refuses the route's login: the client is told the
// connection is not allowed.
struct RefusingCase {
    const char* name;
    relays::HopKind kind;
    std::function<std::optional<ProxyPeer>(const std::string& folder)> start;
};

class UpstreamLoginRefused : public ::testing::TestWithParam<RefusingCase> {};

TEST_P(UpstreamLoginRefused, IsReportedToTheClientAsNotAllowed)
{
    TempDir dir;
    std::optional<ProxyPeer> peer = GetParam().start(dir.path());
    ASSERT_TRUE(peer);
    relays::ServiceConfig config;
    config.client_login = {kClientUser, kClientPassword};
    // The upstream proxy is the only hop. It refuses the login before any target is asked for, so
    // no relay server is started and port 9 needs no listener.
    config.route = {relays::Hop{GetParam().kind, "127.0.0.1", peer->port, relays::Login{"user", "wrong-password"}}};
    ServiceRunner service(config);
    ASSERT_TRUE(service.running()) << service.error();
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    Socks5Answers answers = socks5_connect(*socket, kClientUser, kClientPassword, "127.0.0.1", 9);
    // The client's own login was accepted, so the refusal that follows is about the login of the
    // route.
    EXPECT_EQ(answers.login_status, 0);
    EXPECT_EQ(answers.reply, 0x02) << service.log();
    EXPECT_TRUE(socket->ended());
    EXPECT_NE(service.log().find("refused the login"), std::string::npos) << service.log();
    EXPECT_EQ(service.log().find("wrong-password"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, UpstreamLoginRefused,
    ::testing::Values(
        RefusingCase{"microsocks", relays::HopKind::socks5,
                     [](const std::string&) { return start_microsocks("user", "right-password"); }},
        RefusingCase{"tinyproxy", relays::HopKind::http_connect,
                     [](const std::string& folder) { return start_tinyproxy(folder, "user", "right-password"); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
