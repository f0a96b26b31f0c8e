// qupdate-relay as a real process: its start-up checks, a download through
// it, logins, ending on a signal, and many clients of every kind at once.
#include "relay_server_process.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "test_pattern.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kSecret = "relay-secret-0451";

// What one finished run left behind. exit_code stays -1 if the program could not be started, did
// not end in time or was killed by a signal, so it never passes for a real exit code.
struct Ended {
    int exit_code = -1;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs the server to its end and collects both streams. Standard error goes to a file in `dir` and
// only standard output through a pipe, so reading one cannot leave the server stuck writing the
// other.
Ended run_relay_server(const TempDir& dir, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {})
{
    std::vector<std::string> argv{relay_server_program()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess::Options options;
    options.capture_stdout = true;
    options.stderr_path = dir.file("stderr.txt");
    options.env_overrides = environment;
    Ended ended;
    std::optional<ChildProcess> child = ChildProcess::start(argv, options);
    if (!child)
        return ended;
    // Meant for runs that end by themselves. If the server starts serving instead, the read gives
    // up after 5 seconds without a line and so does the wait below, and the caller sees -1 rather
    // than a hang.
    while (auto line = child->read_line(5s))
        ended.output += *line + "\n";
    std::optional<int> status = child->wait(5s);
    if (status && WIFEXITED(*status))
        ended.exit_code = WEXITSTATUS(*status);
    // Read only after the wait, when an ended server has written all it had to say.
    ended.errors = read_file(options.stderr_path);
    return ended;
}

// A start that must fail. `message` is only a part of the error, so the wording around it may
// change without breaking the case.
struct StartCase {
    const char* name;
    std::string settings;  // the file's text, written with `mode`
    unsigned mode;
    std::vector<std::string> arguments;  // after --settings FILE
    std::vector<std::string> environment;
    const char* message;  // part of the error on standard error
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

// Started as root, the server needs a user to serve as.
const std::string kRunAs = ::geteuid() == 0 ? "run_as=nobody\n" : "";
// Must stay below kRunAs: variables at namespace scope in one file are initialised in the order
// they are written. The text ends with a newline, or with the run_as line, so cases can append
// keys directly.
const std::string kLogin = std::string("[Settings]\nuser=relay-user\npassword=") + kSecret + "\n" + kRunAs;

std::vector<StartCase> start_cases()
{
    // The first two cases carry no run_as line even when the tests run as root, so the missing
    // login has to be reported there too. The address not on this machine comes from a range
    // reserved for documentation, which no interface should have.
    return {
        {"no_login", "[Settings]\nlisten_port=0\n", 0600, {}, {}, "no login configured"},
        {"a_user_without_a_password", "[Settings]\nuser=relay-user\n", 0600, {}, {}, "no login configured"},
        {"a_password_others_may_read", kLogin, 0644, {}, {}, "other users may read it"},
        {"a_password_the_group_may_read", kLogin, 0640, {}, {}, "other users may read it"},
        {"a_listen_endpoint_without_a_port", kLogin, 0600, {"--listen", "127.0.0.1"}, {}, "--listen wants ADDR:PORT"},
        {"a_listen_endpoint_with_a_name", kLogin, 0600, {"--listen", "localhost:1080"}, {}, "--listen wants"},
        {"a_port_out_of_range", kLogin + "listen_port=70000\n", 0600, {}, {}, "unusable value for listen_port"},
        {"a_bad_port_from_the_environment", kLogin, 0600, {}, {"QUPDATE_RELAY_LISTEN_PORT=http"},
         "QUPDATE_RELAY_LISTEN_PORT: unusable value"},
        {"an_unknown_argument", kLogin, 0600, {"--verbose"}, {}, "unknown argument: --verbose"},
        {"an_address_not_on_this_machine", kLogin, 0600, {"--listen", "203.0.113.1:0"}, {}, "cannot listen on 203.0.113.1:0"},
        // Malformed destination rules: the key and the bad entry are named.
        {"a_name_rule_without_a_port", kLogin + "allowed_destinations=downloads.vendor.example:443, mirror.example\n",
         0600, {}, {}, "unusable value for allowed_destinations: \"mirror.example\": no port"},
        {"a_name_rule_for_every_name", kLogin + "allowed_destinations=*:443\n", 0600, {}, {},
         "unusable value for allowed_destinations: \"*:443\": \"*\" alone would allow every name"},
        {"an_address_as_a_name_rule", kLogin + "allowed_destinations=10.0.0.1:443\n", 0600, {}, {},
         "\"10.0.0.1:443\": an address, not a name"},
        {"a_network_rule_with_host_bits", kLogin + "allowed_networks=10.0.0.1/8\n", 0600, {}, {},
         "unusable value for allowed_networks: \"10.0.0.1/8\": host bits set: the network is 10.0.0.0/8"},
        {"a_network_rule_with_port_zero", kLogin + "allowed_networks=127.0.0.0/8:0\n", 0600, {}, {},
         "\"127.0.0.0/8:0\": the port must be"},
        {"a_bad_network_rule_from_the_environment", kLogin, 0600, {}, {"QUPDATE_RELAY_ALLOWED_NETWORKS=::1"},
         "QUPDATE_RELAY_ALLOWED_NETWORKS: unusable value for allowed_networks: \"::1\": an IPv6 address alone is "
         "ambiguous"},
    };
}

class RelayServerStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(RelayServerStart, RefusesWithAClearMessageAndNeverShowsThePassword)
{
    const StartCase& c = GetParam();
    TempDir dir;
    std::string settings = dir.file("relay.ini");
    ASSERT_TRUE(write_file(settings, c.settings));
    // Set explicitly because the umask would otherwise shape the mode. A file holding the password
    // is refused even when just its group may read it: 0640 fails like 0644.
    ASSERT_EQ(::chmod(settings.c_str(), c.mode), 0);
    std::vector<std::string> arguments{"--settings", settings};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Ended ended = run_relay_server(dir, arguments, c.environment);
    // Each case must end with exit code 1. A server that wrongly accepted its settings would keep
    // running and show up as -1.
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_NE(ended.errors.find(c.message), std::string::npos) << ended.errors;
    EXPECT_EQ(ended.errors.find(kSecret), std::string::npos);
    EXPECT_EQ(ended.output.find("listening"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayServerStart, ::testing::ValuesIn(start_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelayServer, RefusesAMissingSettingsFileItWasGiven)
{
    TempDir dir;
    // Nothing creates missing.ini. A file named on the command line has to exist, so the server
    // must stop rather than go on without it.
    Ended ended = run_relay_server(dir, {"--settings", dir.file("missing.ini")});
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_NE(ended.errors.find("settings file not found"), std::string::npos) << ended.errors;
}

TEST(RelayServer, TakesItsLoginFromTheEnvironment)
{
    TempDir dir;
    std::string settings = dir.file("relay.ini");
    // The file has no login, which alone would be refused as in the start cases; only the two
    // variables below make the server start.
    ASSERT_TRUE(write_file(settings, "[Settings]\nlisten_port=0\n" + kRunAs));
    ChildProcess::Options options;
    options.capture_stdout = true;
    options.quiet_stderr = true;
    options.env_overrides = {"QUPDATE_RELAY_USER=env-user", "QUPDATE_RELAY_PASSWORD=env-password"};
    auto child = ChildProcess::start({relay_server_program(), "--settings", settings}, options);
    ASSERT_TRUE(child);
    auto line = child->read_line(10s);
    ASSERT_TRUE(line && line->rfind("listening on 127.0.0.1:", 0) == 0) << line.value_or("(nothing)");
    // Port 0 in the settings means that the real port is known only from this line: with ":40123"
    // at its end, the text after the last colon gives 40123.
    auto socket = TestSocket::connect(static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1))));
    ASSERT_TRUE(socket);
    // Only the login is under test; 0 is success in SOCKS5 password login. Whether anything
    // answers on port 9 does not matter.
    EXPECT_EQ(socks5_connect(*socket, "env-user", "env-password", "127.0.0.1", 9).login_status, 0);
}

TEST(RelayServer, PrintsItsUsageForHelp)
{
    TempDir dir;
    Ended ended = run_relay_server(dir, {"--help"});
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_NE(ended.output.find("usage: qupdate-relay"), std::string::npos);
}

TEST(RelayServer, CarriesAnHttpsDownloadAndRefusesAWrongLogin)
{
    TempDir dir;
    auto certificates = make_test_certificates(dir.path(), "Relay Server Test CA", {});
    ASSERT_TRUE(certificates);
    auto server = TestHttpServer::start(&*certificates);
    ASSERT_TRUE(server);
    RelayServerOptions login;
    login.allowed_networks = "127.0.0.1/32:" + std::to_string(server->port());
    auto relay = start_relay_server(dir.path(), login);
    ASSERT_TRUE(relay);

    std::string output = dir.file("download.bin");
    // 2000003 bytes is no multiple of the usual buffer sizes, so the download ends with a partly
    // filled buffer.
    constexpr size_t kBytes = 2 * 1000 * 1000 + 3;
    // curl trusts only the test CA here, so success also means that the TLS session ran unbroken
    // from curl to the test server. With --socks5-hostname the host goes to the relay as given,
    // without a lookup by curl.
    int code = run_command({"curl", "-sS", "--max-time", "60", "--cacert", certificates->ca_file, "--socks5-hostname",
                            "127.0.0.1:" + std::to_string(relay->port), "--proxy-user",
                            login.user + ":" + login.password, "-o", output,
                            server->url("/large/" + std::to_string(kBytes))});
    ASSERT_EQ(code, 0) << read_file(relay->log_path);
    std::string bytes = read_file(output);
    ASSERT_EQ(bytes.size(), kBytes);
    // Checks 488 bytes spread over the file instead of all two million. Each step is 3 more than
    // 4096, so the samples move through the positions of a 4096-byte block and would notice
    // shifted or swapped blocks.
    for (size_t i = 0; i < bytes.size(); i += 4099)
        ASSERT_EQ(bytes[i], test_pattern_byte(i)) << i;

    auto wrong = TestSocket::connect(relay->port);
    ASSERT_TRUE(wrong);
    // Any status but 0 means a refused login, after which the server has to close the connection;
    // the next line checks that.
    EXPECT_EQ(socks5_connect(*wrong, login.user, "a-guess", "127.0.0.1", server->port()).login_status, 0x01);
    EXPECT_TRUE(wrong->ended());
    std::string log = read_file(relay->log_path);
    EXPECT_NE(log.find("wrong login"), std::string::npos) << log;
    // Neither the guess nor the real password may reach the log, since a guess is often the real
    // one mistyped.
    EXPECT_EQ(log.find("a-guess"), std::string::npos);
    EXPECT_EQ(log.find(login.password), std::string::npos);
}

class RelayServerSignal : public ::testing::TestWithParam<int> {};

TEST_P(RelayServerSignal, EndsCleanly)
{
    TempDir dir;
    auto relay = start_relay_server(dir.path());
    ASSERT_TRUE(relay);
    auto client = TestSocket::connect(relay->port);  // a client mid-handshake
    ASSERT_TRUE(client);
    relay->process.signal(GetParam());
    std::optional<int> status = relay->process.wait(5s);
    ASSERT_TRUE(status);
    // A process that dies of SIGTERM or SIGINT by default action does not count as exited, so this
    // passes only if the server handles the signal and returns 0.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // The client sent nothing, so its end can come only from the server's side.
    EXPECT_TRUE(client->ended());
}

INSTANTIATE_TEST_SUITE_P(Signals, RelayServerSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

} // namespace
