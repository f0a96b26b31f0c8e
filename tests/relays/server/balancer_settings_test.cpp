// The settings of a relay server behind a load balancer: the trusted
// balancers, the listeners that take the PROXY protocol, the health
// listener and its probe, each mistake named by --check's problems.
#include "relays/server/server_settings.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;

// Opens the section and supplies a login, so the lines a case adds fall under [Settings] and the
// problems found are about those lines.
const std::string kLogin = "[Settings]\nuser=u\npassword=p\n";

// The problems check_server_settings() finds in `lines` (after a login).
std::vector<std::string> problems_of(const std::string& lines)
{
    TempDir dir;
    std::string path = dir.file("relay.ini");
    // The file holds a password, hence the owner-only mode. A failure to write is returned as a
    // problem, so a case that expects none fails with the reason instead of passing.
    if (!write_file(path, kLogin + lines) || ::chmod(path.c_str(), 0600) != 0)
        return {"could not write " + path};
    return relays::check_server_settings(path).problems;
}

std::string joined(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& problem : problems)
        text += problem + "\n";
    return text;
}

sockaddr_storage address_of(const char* text)
{
    // Both references view the same zeroed storage. IPv4 is tried first, and IPv6 text needs
    // colons, so no text fits both. Text that is neither leaves the family at 0 (AF_UNSPEC).
    sockaddr_storage address{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1)
        v4.sin_family = AF_INET;
    else if (::inet_pton(AF_INET6, text, &v6.sin6_addr) == 1)
        v6.sin6_family = AF_INET6;
    return address;
}

TEST(TrustedProxies, TrustsTheAddressesAndNetworksListedAndNoOther)
{
    std::string error;
    // The odd spacing and the brackets around ::1 are deliberate: both must be accepted, and the
    // four entries counted as four.
    auto trusted = relays::TrustedProxies::parse(" 127.0.0.1, 10.1.0.0/16 ,2001:db8::/32, [::1] ", error);
    ASSERT_TRUE(trusted) << error;
    EXPECT_EQ(trusted->size(), 4u);
    for (const char* inside : {"127.0.0.1", "10.1.255.3", "2001:db8:5::9", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(trusted->contains(address_of(inside))) << inside;
    for (const char* outside : {"127.0.0.2", "10.2.0.1", "2001:db9::1", "::2", "::ffff:10.2.0.1"})
        EXPECT_FALSE(trusted->contains(address_of(outside))) << outside;
    // A blank list parses, to a list that trusts nobody; it is not an error at this level.
    auto none = relays::TrustedProxies::parse("  ", error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(none->contains(address_of("127.0.0.1")));
}

TEST(TrustedProxies, CheckNamesEachBadEntry)
{
    struct Case {
        const char* value;
        const char* named;
    };
    const Case cases[] = {
        {"10.0.0.0/33", "\"10.0.0.0/33\""},
        {"10.0.0.1/8", "host bits set"},
        {"balancer.example", "\"balancer.example\""},
        {"127.0.0.1:8080", "without a port"},
        {"[::1]:443", "without a port"},
        {"127.0.0.1,,127.0.0.2", "an empty entry"},
        {"127.0.0.1,", "an empty entry"},
        {"127.0.0.300", "\"127.0.0.300\""},
    };
    for (const Case& c : cases) {
        // The protocol is switched on so that the list is in use and the bad entry is what the
        // check has to report.
        std::string text = joined(problems_of("proxy_protocol=1\ntrusted_proxies=" + std::string(c.value) + "\n"));
        EXPECT_NE(text.find("unusable value for trusted_proxies"), std::string::npos) << c.value << "\n" << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << c.value << "\n" << text;
    }
}

TEST(BalancerSettings, CheckFindsEachSettingThatCannotWorkTogether)
{
    struct Case {
        const char* lines;
        const char* problem;  // "" : none
    };
    const Case cases[] = {
        {"proxy_protocol=1\ntrusted_proxies=127.0.0.1\n", ""},
        {"proxy_protocol=1\n", "trusted_proxies is empty"},
        {"trusted_proxies=127.0.0.1\n", "neither proxy_protocol nor tls_proxy_protocol is 1"},
        {"tls_proxy_protocol=1\ntrusted_proxies=127.0.0.1\n", "there is no TLS listener"},
        {"listen_port=off\nproxy_protocol=1\ntrusted_proxies=127.0.0.1\n", "there is no plain listener"},
        {"proxy_protocol=yes\n", "unusable value for proxy_protocol"},
        {"health_listen_port=8081\n", ""},
        {"health_listen_port=8081\nhealth_listen_address=localhost\n", "unusable value for health_listen_address"},
        {"health_listen_port=8081\nhealth_probe_destination=probe.example:443\n", "is not allowed by"},
        {"health_listen_port=8081\nallowed_destinations=probe.example:443\n"
         "health_probe_destination=probe.example:443\n",
         ""},
        {"health_listen_port=8081\nallowed_destinations=probe.example:443\n"
         "health_probe_destination=probe.example:80\n",
         "is not allowed by"},
        {"health_listen_port=8081\nallowed_networks=203.0.113.0/24:443\n"
         "health_probe_destination=203.0.113.5:443\n",
         ""},
        {"health_listen_port=8081\nallowed_destinations=probe.example:443\n"
         "health_probe_destination=127.0.0.1:443\n",
         "is not allowed by"},
        {"allowed_destinations=probe.example:443\nhealth_probe_destination=probe.example:443\n",
         "health_listen_port is off"},
        {"health_listen_port=8081\nhealth_probe_destination=probe.example\n", "write HOST:PORT"},
        {"health_listen_port=8081\nhealth_probe_destination=bad_name!:443\n", "not a host name"},
        {"health_listen_port=8081\nhealth_probe_interval_ms=1000\nhealth_probe_timeout_ms=2000\n",
         "longer than health_probe_interval_ms"},
    };
    for (const Case& c : cases) {
        std::string text = joined(problems_of(c.lines));
        // A valid case must give no problem at all, while a faulty one need only include the named
        // text, so further problems beside it are tolerated.
        if (std::string(c.problem).empty())
            EXPECT_EQ(text, "") << c.lines;
        else
            EXPECT_NE(text.find(c.problem), std::string::npos) << c.lines << "\n" << text;
    }
}

TEST(BalancerSettings, ReachTheServiceAndItsTlsListener)
{
    TempDir dir;
    std::string path = dir.file("relay.ini");
    // Port 0 counts as a listener that is on; turning it off is a different state, so the check
    // below asks whether a port is set, not whether it is nonzero.
    ASSERT_TRUE(write_file(path, kLogin + "proxy_protocol=1\ntrusted_proxies=10.0.0.0/8\nhealth_listen_port=0\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::string error;
    auto settings = relays::read_server_settings(path, error);
    ASSERT_TRUE(settings) << error;
    // The file names no health address, so this is the default: loopback only.
    EXPECT_EQ(settings->health_listen_address, "127.0.0.1");
    ASSERT_TRUE(settings->health_listen_port);
    relays::ServiceConfig config = relays::service_config(*settings);
    EXPECT_TRUE(config.proxy_protocol);
    ASSERT_TRUE(config.trusted_proxies);
    EXPECT_TRUE(config.trusted_proxies->contains(address_of("10.9.8.7")));
}

} // namespace
