/*
 * Checks how the relay server's settings travel from text to the values the service runs on, and
 * how its log limits its output. Most settings tests write an owner-only file in a temporary
 * directory, read it back, and look either at the settings or at the error text. Some go one step
 * further and derive the service configuration or the destination rules from the result.
 * Environment variables belong to the whole process, so the tests that set them clear them
 * straight after reading, before an assertion can return early and leave them to a later test.
 */
#include "relays/server/bounded_log.h"
#include "relays/server/server_settings.h"

#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace testsupport;

// `text` as an owner-only settings file at `path`, read back; nothing, with
// `error` set, when the file cannot be written or the reader refuses it.
std::optional<relays::ServerSettings> read_settings_text(const std::string& path, const std::string& text,
                                                         std::string& error)
{
    // The mode is set on every call, since a newly created file takes its mode from the process's
    // umask.
    if (!write_file(path, text) || ::chmod(path.c_str(), 0600) != 0) {
        error = "could not write " + path;
        return std::nullopt;
    }
    return relays::read_server_settings(path, error);
}

TEST(ListenEndpoint, TakesAddressAndPortAndNothingElse)
{
    // For refused texts the address and port are placeholders: they are compared only when ok is
    // true.
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
    };
    // The accepted cases show that port 0 is allowed and that the brackets of an IPv6 address are
    // dropped. Among the refused, 65536 is one above the largest port and would wrap to 0 in a
    // uint16_t, and a host name is not taken for an address.
    const Case cases[] = {
        {"127.0.0.1:1080", true, "127.0.0.1", 1080},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:443", true, "::1", 443},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:80x", false, "", 0},
        {"localhost:80", false, "", 0},
        {"[::1:80", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string address;
        uint16_t port = 0;
        EXPECT_EQ(relays::parse_listen_endpoint(c.text, address, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(ServerSettings, TakesTheFileAndLetsTheEnvironmentOverrideIt)
{
    TempDir dir;
    std::string path = dir.file("relay.ini");
    // The spelling varies on purpose: a lower-case section, an upper-case key, spaces around the
    // equals sign and a quoted value must all be understood.
    ASSERT_TRUE(write_file(path, "[settings]\nUSER = file-user\npassword=\"file password\"\nlisten_address=0.0.0.0\n"
                                 "listen_port=1081\nmax_connections=7\nidle_timeout_ms=2500\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ::setenv("QUPDATE_RELAY_LISTEN_PORT", "2082", 1);
    ::setenv("QUPDATE_RELAY_USER", "", 1);  // empty: as if unset
    std::string error;
    auto settings = relays::read_server_settings(path, error);
    ::unsetenv("QUPDATE_RELAY_LISTEN_PORT");
    ::unsetenv("QUPDATE_RELAY_USER");
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->login.user, "file-user");
    EXPECT_EQ(settings->login.password, "file password");
    EXPECT_EQ(settings->listen_address, "0.0.0.0");
    // The file says 1081, so 2082 can only have come from the environment.
    EXPECT_EQ(settings->listen_port, 2082);
    EXPECT_EQ(settings->max_connections, 7u);
    EXPECT_EQ(settings->idle_timeout.count(), 2500);
    // Neither source sets this one, so it shows the default.
    EXPECT_EQ(settings->handshake_timeout.count(), 10000);
}

TEST(ServerSettings, LimitsAClientAddressByDefault)
{
    TempDir dir;
    std::string error;
    auto settings = read_settings_text(dir.file("relay.ini"), "[Settings]\nuser=u\npassword=p\n", error);
    ASSERT_TRUE(settings) << error;
    EXPECT_EQ(settings->max_connections_per_address, 32u);
    EXPECT_EQ(settings->login_failures_allowed, 5u);
    EXPECT_EQ(settings->login_failure_window.count(), 60000);
    EXPECT_EQ(settings->login_backoff_max.count(), 900000);
    // The checks below follow the same limits into the service's configuration, so a value that is
    // read but not passed on is caught.
    relays::ServiceConfig config = relays::service_config(*settings);
    EXPECT_EQ(config.max_connections_per_address, 32u);
    EXPECT_EQ(config.login_backoff.failures_allowed, 5u);
    EXPECT_EQ(config.login_backoff.failure_window.count(), 60000);
    EXPECT_EQ(config.login_backoff.first_backoff.count(), 1000);
    EXPECT_EQ(config.login_backoff.longest_backoff.count(), 900000);
    // The quiet period has no value of its own here: it equals the longest backoff, and the next
    // test sees both become 120000 together.
    EXPECT_EQ(config.login_backoff.quiet_period.count(), 900000);
    EXPECT_EQ(config.client_login.user, "u");
    // A file cannot ask for 0, which is refused as out of range, so 0 can stand for "not set".
    EXPECT_EQ(settings->workers, 0u) << "one loop per core unless set";
}

TEST(ServerSettings, TakesTheLimitsFromTheFileAndTheEnvironment)
{
    TempDir dir;
    ::setenv("QUPDATE_RELAY_LOGIN_BACKOFF_MAX_MS", "120000", 1);
    std::string error;
    // The file leaves out login_backoff_max_ms, so the environment must be able to supply a key
    // the file lacks, not just replace one.
    auto settings = read_settings_text(dir.file("relay.ini"),
                                       "[Settings]\nuser=u\npassword=p\nmax_connections_per_address=4\n"
                                       "login_failures_allowed=9\nlogin_failure_window_ms=30000\n",
                                       error);
    ::unsetenv("QUPDATE_RELAY_LOGIN_BACKOFF_MAX_MS");
    ASSERT_TRUE(settings) << error;
    relays::ServiceConfig config = relays::service_config(*settings);
    EXPECT_EQ(config.max_connections_per_address, 4u);
    EXPECT_EQ(config.login_backoff.failures_allowed, 9u);
    EXPECT_EQ(config.login_backoff.failure_window.count(), 30000);
    EXPECT_EQ(config.login_backoff.longest_backoff.count(), 120000);
    EXPECT_EQ(config.login_backoff.quiet_period.count(), 120000);
}

TEST(ServerSettings, RefusesLimitsOutOfRange)
{
    // Most numbers lie just outside a limit, such as 0 and 257 for workers, which take 1 to 256.
    // The rest are not plain numbers: "1s" shows that a unit after the digits is refused. The
    // upper limit for the times, 86400000 ms, is one day.
    const char* cases[] = {
        "max_connections_per_address=0",   "max_connections_per_address=100001",
        "max_connections_per_address=-1",  "max_connections_per_address=many",
        "login_failures_allowed=0",        "login_failures_allowed=1001",
        "login_failure_window_ms=0",       "login_failure_window_ms=86400001",
        "login_backoff_max_ms=999",        "login_backoff_max_ms=86400001",
        "login_backoff_max_ms=1s",
        "workers=0",                       "workers=257",
        "workers=two",
    };
    TempDir dir;
    const std::string path = dir.file("relay.ini");
    for (const char* line : cases) {
        std::string error;
        EXPECT_FALSE(read_settings_text(path, std::string("[Settings]\nuser=u\npassword=p\n") + line + "\n", error))
            << line;
        // Keeps the text before the equals sign: "workers=0" has it at index 7, which leaves
        // "workers". The error must name that key.
        std::string key(line, std::string(line).find('='));
        EXPECT_NE(error.find("unusable value for " + key), std::string::npos) << line << ": " << error;
    }
    // The limits themselves are allowed; together with the refused neighbours above, this fixes
    // where each tested range ends.
    for (const char* line : {"max_connections_per_address=1", "max_connections_per_address=100000",
                             "login_failures_allowed=1", "login_failures_allowed=1000",
                             "login_backoff_max_ms=1000", "login_failure_window_ms=86400000", "workers=1",
                             "workers=256"}) {
        std::string error;
        EXPECT_TRUE(read_settings_text(path, std::string("[Settings]\nuser=u\npassword=p\n") + line + "\n", error))
            << line << ": " << error;
    }
}

TEST(ServerSettings, TakesTheDestinationRulesAndHasNoneOfItsOwn)
{
    TempDir dir;
    const std::string path = dir.file("relay.ini");
    std::string error;
    auto settings = read_settings_text(path, "[Settings]\nuser=u\npassword=p\n", error);
    ASSERT_TRUE(settings) << error;
    // With no rule written, the list is empty: the reader adds no destinations by itself.
    EXPECT_TRUE(settings->destinations().empty());

    ::setenv("QUPDATE_RELAY_ALLOWED_NETWORKS", "10.0.0.0/8, [2001:db8::1]:443", 1);
    // The file names three destinations and one network, while the environment holds two networks.
    // A count of 2 below therefore means replacement, where merging would give 3.
    settings = read_settings_text(path,
                                  "[Settings]\nuser=u\npassword=p\n"
                                  "allowed_destinations=downloads.vendor.example:443, *.cdn.vendor.example:443, "
                                  "mirror.example:8000-8080\nallowed_networks=203.0.113.0/24:443\n",
                                  error);
    ::unsetenv("QUPDATE_RELAY_ALLOWED_NETWORKS");
    ASSERT_TRUE(settings) << error;
    relays::DestinationRules rules = settings->destinations();
    ASSERT_EQ(rules.names().size(), 3u);
    // The second entry began with "*.", which is kept as a flag for names below the suffix.
    EXPECT_TRUE(rules.names()[1].below);
    EXPECT_EQ(rules.names()[2].ports.high, 8080);
    ASSERT_EQ(rules.networks().size(), 2u);  // the environment's, in place of the file's
    EXPECT_EQ(relays::ip_text(rules.networks()[0].network), "10.0.0.0");
    EXPECT_TRUE(rules.check_name("x.cdn.vendor.example", 443).allowed);
    // The wildcard covers names below the suffix but not the suffix itself, which would need an
    // entry of its own.
    EXPECT_FALSE(rules.check_name("cdn.vendor.example", 443).allowed);
}

TEST(ServerSettings, NamesTheKeyAndTheEntryOfAMalformedRule)
{
    TempDir dir;
    const std::string path = dir.file("relay.ini");
    std::string error;
    // The first entry is well formed, so the error has to pick out the second. The whole message
    // is compared, so changing its wording means changing this test.
    EXPECT_FALSE(read_settings_text(
        path, "[Settings]\nuser=u\npassword=p\nallowed_destinations=a.example:443, b.example\n", error));
    EXPECT_EQ(error, path + ": unusable value for allowed_destinations: \"b.example\": no port: write NAME:PORT, "
                            "NAME:LOW-HIGH or *.SUFFIX:PORT");
}

TEST(BoundedLog, WritesAtMostItsLinesPerSecondAndCountsTheRest)
{
    TempDir dir;
    std::string path = dir.file("log.txt");
    std::FILE* stream = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(stream);
    {
        // The inner block ends the log's life before the stream it writes to is closed.
        relays::BoundedLog log(stream, 3);
        for (int i = 0; i < 10; ++i)
            log.write("line " + std::to_string(i));
        // Sleeps past the end of that second, so that the next write is allowed again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        log.write("later");
    }
    std::fclose(stream);
    std::string text = read_file(path);
    EXPECT_NE(text.find("line 2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("line 3\n"), std::string::npos) << text;
    // Ten lines less the three written leaves 7, reported as a single line in place of those
    // dropped.
    EXPECT_NE(text.find("7 log lines left out\n"), std::string::npos) << text;
    EXPECT_NE(text.find("later\n"), std::string::npos) << text;
}

} // namespace
