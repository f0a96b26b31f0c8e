// greenlink.exe reaching the relay server over TLS (relay_server_tls=1):
// straight, or through each kind of upstream proxy, to the relay server's
// TLS port, where the SOCKS5 login and request travel inside TLS.
#include "net.h"
#include "proxy_peers.h"
#include "recording_relay.h"
#include "relay_programs_fixture.h"
#include "relays/core/tls_context.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "util/encoding.h"

#include <sys/stat.h>

#include <algorithm>

namespace relaytest {
namespace {

constexpr long long kFileBytes = 3 * 1024 * 1024 + 17;

enum class Upstream { none, tinyproxy_tls_port_only, microsocks, dante };

struct TlsLinkCase {
    const char* name;
    Upstream upstream;
    const char* source_address;  // where the relay server sees the link come from
};

void PrintTo(const TlsLinkCase& link, std::ostream* out)
{
    *out << link.name;
}

class GreenOverTls : public RelayPrograms {
protected:
    // Starts `upstream` and hands it to the green channel; false when it
    // does not start. Upstream::none leaves the channel without one.
    bool start_upstream(Upstream upstream)
    {
        switch (upstream) {
        case Upstream::none:
            return true;
        case Upstream::tinyproxy_tls_port_only:
            // As a company proxy that lets CONNECT reach port 443 alone.
            upstream_ = testsupport::start_tinyproxy(folder_.path(), {}, {}, {relay_server_->tls_port});
            break;
        case Upstream::microsocks:
            upstream_ = testsupport::start_microsocks("up-user", "up-pass");
            break;
        case Upstream::dante:
            upstream_ = testsupport::start_dante(folder_.path());
            break;
        }
        if (!upstream_)
            return false;
        ProxyInfo proxy;
        proxy.type = upstream == Upstream::tinyproxy_tls_port_only ? ProxyInfo::kHttp
                     : upstream == Upstream::dante                ? ProxyInfo::kSocks4
                                                                  : ProxyInfo::kSocks5;
        proxy.enabled = true;
        proxy.address = "127.0.0.1";
        proxy.port = upstream_->port;
        if (upstream == Upstream::microsocks) {
            proxy.user = "up-user";
            proxy.password = "up-pass";
        }
        upstream_info_ = proxy;
        return true;
    }

    // greenlink through the upstream. The tool's current proxy becomes the
    // green endpoint once it is up, so each start names the upstream anew.
    bool start_green_through_upstream()
    {
        state_.SetUpstream(upstream_info_);
        return start_green(true);
    }

    std::optional<testsupport::ProxyPeer> upstream_;
    ProxyInfo upstream_info_;
};

class GreenOverTlsThrough : public GreenOverTls, public testing::WithParamInterface<TlsLinkCase> {};

TEST_P(GreenOverTlsThrough, TheFileArrivesWholeOverTheTlsLink)
{
    start_relay_server(true);
    use_tls_link(true, relay_server_->tls_port);
    // The plain port leads nowhere: only the TLS link can carry the file.
    ::setenv("QUPDATE_RELAY_SERVER_PORT", std::to_string(testsupport::free_tcp_port()).c_str(), 1);
    ASSERT_TRUE(start_upstream(GetParam().upstream)) << GetParam().name << " did not start";
    ASSERT_TRUE(GetParam().upstream == Upstream::none ? start_green(false) : start_green_through_upstream());

    DownloadResult result = download(green_endpoint(), "/large/" + std::to_string(kFileBytes));
    EXPECT_TRUE(result.ok) << util::wide_to_utf8(result.error).c_str();
    EXPECT_EQ(result.size, kFileBytes);
    EXPECT_TRUE(relay_server_saw_client_from(GetParam().source_address));
}

INSTANTIATE_TEST_SUITE_P(
    Links, GreenOverTlsThrough,
    testing::Values(TlsLinkCase{"straight", Upstream::none, "127.0.0.1"},
                    TlsLinkCase{"tinyproxy_tls_port_only", Upstream::tinyproxy_tls_port_only,
                                testsupport::kTinyproxySourceAddress},
                    TlsLinkCase{"microsocks", Upstream::microsocks, testsupport::kMicrosocksSourceAddress},
                    TlsLinkCase{"dante", Upstream::dante, testsupport::kDanteSourceAddress}),
    [](const testing::TestParamInfo<TlsLinkCase>& info) { return info.param.name; });

TEST_F(GreenOverTls, AProxyThatAllowsOnlyTheTlsPortRefusesThePlainLinkAndCarriesTheTlsOne)
{
    start_relay_server(true);
    ASSERT_TRUE(start_upstream(Upstream::tinyproxy_tls_port_only));

    use_tls_link(false);
    ASSERT_TRUE(start_green_through_upstream());
    DownloadResult plain = download(green_endpoint(), "/ok");
    EXPECT_FALSE(plain.ok) << "the proxy let CONNECT reach the relay server's plain port";
    EXPECT_FALSE(plain.error.empty());
    state_.StopGreen();

    use_tls_link(true, relay_server_->tls_port);
    ASSERT_TRUE(start_green_through_upstream());
    DownloadResult tls = download(green_endpoint(), "/large/" + std::to_string(kFileBytes));
    EXPECT_TRUE(tls.ok) << util::wide_to_utf8(tls.error).c_str();
    EXPECT_EQ(tls.size, kFileBytes);
}

// An authority the settings do not trust, with a server certificate of its
// own; made once per test process.
const testsupport::TestCertificates& other_authority()
{
    static testsupport::TempDir folder;
    static const std::optional<testsupport::TestCertificates> made = [] {
        ::chmod(folder.path().c_str(), 0700);
        return testsupport::make_test_certificates(folder.path(), "Nobody's CA", {"localhost"});
    }();
    static const testsupport::TestCertificates none;
    return made ? *made : none;
}

// greenlink's TLS settings against the relay server it reaches: the right
// pin lets the file through; every other case fails the download with an
// error, and the relay server never opens a connection to the target.
struct TlsSettingsCase {
    const char* name;
    enum class Setting { right_pin, pin_of_another_key, another_authority, plain_port_as_tls_port } setting;
    bool arrives;
};

void PrintTo(const TlsSettingsCase& c, std::ostream* out)
{
    *out << c.name;
}

class GreenTlsSettings : public RelayPrograms, public testing::WithParamInterface<TlsSettingsCase> {};

TEST_P(GreenTlsSettings, OnlyTheRelayServerTheSettingsTrustCarriesTheFile)
{
    using Setting = TlsSettingsCase::Setting;
    ASSERT_FALSE(other_authority().ca_file.empty()) << "openssl could not make the other authority";
    start_relay_server(true);
    const Setting setting = GetParam().setting;
    use_tls_link(true, setting == Setting::plain_port_as_tls_port ? relay_server_->port : relay_server_->tls_port);
    std::string pin;
    if (setting == Setting::right_pin)
        pin = relays::public_key_pin_of_certificate_file(process_environment().cert_file);
    else if (setting == Setting::pin_of_another_key)
        pin = relays::public_key_pin_of_certificate_file(other_authority().cert_file);
    ASSERT_EQ(pin.empty(), setting != Setting::right_pin && setting != Setting::pin_of_another_key);
    // Read by greenlink at its start; this process read its own already.
    testsupport::ScopedEnv pin_setting("QUPDATE_RELAY_SERVER_PIN_SHA256", pin);
    testsupport::ScopedEnv trusted("QUPDATE_TRUSTED_CA_FILE", setting == Setting::another_authority
                                                                  ? other_authority().ca_file
                                                                  : process_environment().ca_file);
    ASSERT_TRUE(start_green(false));

    DownloadResult result = download(green_endpoint(), "/large/" + std::to_string(kFileBytes));
    if (GetParam().arrives) {
        EXPECT_TRUE(result.ok) << util::wide_to_utf8(result.error).c_str();
        EXPECT_EQ(result.size, kFileBytes);
        EXPECT_TRUE(relay_server_opened_a_connection());
    } else {
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.error.empty());
        EXPECT_LE(result.size, 0);
        EXPECT_FALSE(relay_server_opened_a_connection());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, GreenTlsSettings,
    testing::Values(TlsSettingsCase{"right_pin", TlsSettingsCase::Setting::right_pin, true},
                    TlsSettingsCase{"pin_of_another_key", TlsSettingsCase::Setting::pin_of_another_key, false},
                    TlsSettingsCase{"another_authority", TlsSettingsCase::Setting::another_authority, false},
                    TlsSettingsCase{"plain_port_as_tls_port", TlsSettingsCase::Setting::plain_port_as_tls_port,
                                    false}),
    [](const testing::TestParamInfo<TlsSettingsCase>& info) { return info.param.name; });

bool contains(const std::string& bytes, const std::string& part)
{
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// What greenlink says on the wire, recorded between it and the relay
// server: over TLS nothing of the SOCKS5 exchange shows; over the plain
// link everything does, which shows the recording would see it.
struct WireCase {
    const char* name;
    bool tls;
    const char* relay_server_host;  // both lead to 127.0.0.1, and the certificate is for both
};

void PrintTo(const WireCase& wire, std::ostream* out)
{
    *out << wire.name;
}

class GreenOnTheWire : public RelayPrograms, public testing::WithParamInterface<WireCase> {};

TEST_P(GreenOnTheWire, TheRelayLoginAndTheRequestShowOnlyOnThePlainLink)
{
    const bool tls = GetParam().tls;
    const std::string host = GetParam().relay_server_host;
    testsupport::ScopedEnv relay_host("QUPDATE_RELAY_SERVER_HOST", host);
    start_relay_server(true);
    auto recorder = RecordingRelay::start(tls ? relay_server_->tls_port : relay_server_->port);
    ASSERT_TRUE(recorder);
    use_tls_link(tls, recorder->port());
    if (!tls)
        ::setenv("QUPDATE_RELAY_SERVER_PORT", std::to_string(recorder->port()).c_str(), 1);
    ASSERT_TRUE(start_green(false));

    DownloadResult result = download(green_endpoint(), "/large/" + std::to_string(kFileBytes));
    EXPECT_TRUE(result.ok) << util::wide_to_utf8(result.error).c_str();
    EXPECT_EQ(result.size, kFileBytes);

    const std::vector<RecordingRelay::Recording> recordings = recorder->recordings();
    ASSERT_FALSE(recordings.empty());
    // The greeting with a login to offer, and the login itself (RFC 1929).
    const std::string greeting("\x05\x02\x00\x02", 4);
    const std::string login = std::string("\x01") + char(kRelayLogin.user.size()) + kRelayLogin.user +
                              char(kRelayLogin.password.size()) + kRelayLogin.password;
    for (const RecordingRelay::Recording& recording : recordings) {
        ASSERT_GE(recording.from_client.size(), 6u);
        const std::string both = recording.from_client + recording.from_server;
        if (tls) {
            // A TLS handshake record (a ClientHello) first, and the answer a
            // handshake record too.
            EXPECT_EQ(recording.from_client.substr(0, 2), std::string("\x16\x03", 2));
            EXPECT_EQ(recording.from_client[5], '\x01') << "not a ClientHello";
            EXPECT_EQ(recording.from_server.substr(0, 2), std::string("\x16\x03", 2));
            // The server's name goes in the ClientHello (SNI) when it is a
            // name; an address is not sent (SNI carries host names only).
            const size_t record = 5 + ((static_cast<unsigned char>(recording.from_client[3]) << 8) |
                                       static_cast<unsigned char>(recording.from_client[4]));
            const std::string client_hello = recording.from_client.substr(0, record);
            EXPECT_EQ(contains(client_hello, host), host == "localhost") << host;
            EXPECT_FALSE(contains(recording.from_client, greeting));
            EXPECT_FALSE(contains(both, kRelayLogin.user));
            EXPECT_FALSE(contains(both, kRelayLogin.password));
            EXPECT_FALSE(contains(both, kRelayOnlyHost));
        } else {
            EXPECT_EQ(recording.from_client.substr(0, 4), greeting);
            EXPECT_TRUE(contains(recording.from_client, login));
            EXPECT_TRUE(contains(recording.from_client, kRelayOnlyHost));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Links, GreenOnTheWire,
                         testing::Values(WireCase{"tls_by_name", true, "localhost"},
                                         WireCase{"tls_by_address", true, "127.0.0.1"},
                                         WireCase{"plain", false, "127.0.0.1"}),
                         [](const testing::TestParamInfo<WireCase>& info) { return info.param.name; });

} // namespace
} // namespace relaytest
