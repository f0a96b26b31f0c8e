// Where qupdate-relay relays, as a real process with a hosts file of its
// own: a table of destinations (names, patterns, ports, each refused
// address class by IP literal and through a name that leads to it, IPv6
// forms) against one set of rules; a name with one allowed and one refused
// address; a server with no rule; and the refusal log. (Malformed rules are
// among the start-up cases of relay_server_test.cpp.)
#include "relay_server_process.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Each name below maps to its address in the relay server's hosts file.
struct HostsEntry {
    // Written as it stands into the hosts file by SetUpTestSuite, so it must be in a form that
    // such a file accepts, IPv4 or IPv6.
    const char* address;
    const char* name;
};

// The names under refused.test are all let through by one pattern rule, so a refusal there has to
// come from the address and not from the name. unlisted.test is the opposite case: it has an
// address here but no rule. A name listed twice gets both addresses.
const HostsEntry kHosts[] = {
    {"127.0.0.1", "localhost"},
    {"127.0.0.1", "allowed.test"},
    {"127.0.0.1", "a.pattern.test"},
    {"127.0.0.1", "deep.b.pattern.test"},
    {"127.0.0.1", "pattern.test"},
    {"127.0.0.1", "mixed.case.test"},
    {"127.0.0.1", "ranged.test"},
    {"127.0.0.1", "unlisted.test"},
    // Listed twice: the refused address first. The resolver puts
    // 127.0.0.1 before 127.0.0.2 whatever the order, but ::1 before
    // 127.0.0.1: only two6.test would try the refused address first.
    {"127.0.0.2", "two.test"},
    {"127.0.0.1", "two.test"},
    {"::1", "two6.test"},
    {"127.0.0.1", "two6.test"},
    {"127.0.0.2", "loopback.refused.test"},
    {"0.0.0.0", "this-network.refused.test"},
    {"10.0.0.1", "private10.refused.test"},
    {"172.16.0.1", "private172.refused.test"},
    {"192.168.1.1", "private192.refused.test"},
    {"100.64.0.1", "shared.refused.test"},
    {"169.254.169.254", "metadata.refused.test"},
    {"224.0.0.1", "multicast.refused.test"},
    {"255.255.255.255", "broadcast.refused.test"},
    {"240.0.0.1", "reserved.refused.test"},
    {"198.18.0.1", "benchmarking.refused.test"},
    {"192.0.0.1", "ietf.refused.test"},
    {"192.0.2.1", "documentation.refused.test"},
    {"::1", "loopback6.refused.test"},
    {"::ffff:127.0.0.2", "mapped.refused.test"},
    {"::127.0.0.1", "compatible.refused.test"},
    {"64:ff9b::7f00:1", "nat64.refused.test"},
    {"fd00::1", "unique-local.refused.test"},
    {"fe80::1", "link-local6.refused.test"},
    {"ff02::1", "multicast6.refused.test"},
    {"::", "unspecified6.refused.test"},
};

// True when this machine has an IPv6 address other than loopback and
// link-local: only then does the resolver (AI_ADDRCONFIG) give IPv6
// addresses for a name.
bool has_routable_ipv6()
{
    // The kernel lists one IPv6 address per line here. Without IPv6 the file cannot be opened, the
    // loop below never runs and the answer is false.
    std::ifstream interfaces("/proc/net/if_inet6");
    std::string address;
    std::string rest;
    // The address is the first field of a line; getline discards the remaining fields so that the
    // next turn starts at the next address.
    while (interfaces >> address && std::getline(interfaces, rest)) {
        // Addresses appear as 32 hex digits without colons: ::1 is 31 zeros and a 1, and fe80::1
        // starts with fe80.
        if (address != "00000000000000000000000000000001" && !address.starts_with("fe8"))
            return true;
    }
    return false;
}

// Stands in for a number because the table is built before the test server has a port; the test
// turns it into served_port() or other_port().
enum class Port { served, other };
enum class As { name, typed };  // the target as a name, or with its own address type

// One row is one test with a relay server process of its own. To add a case, add a row here, and
// if it needs a new name, an entry in kHosts and a rule that covers it.
struct Row {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* label;
    const char* host;
    Port port;
    As as;
    int reply;         // the SOCKS5 reply: 0 reached, 2 not allowed
    // Searched for anywhere in the log; an empty string skips the search. Reply 2 alone does not
    // tell a name without a rule from a refused address, so this text pins down the reason. Rows
    // that expect reply 0 may set it too, as the two.test row does.
    const char* why;   // part of the relay server's log line (refusals)
    // Also set for two6.test, which has an IPv4 address as well: without IPv6 lookups its ::1
    // would not be returned, and the expected line about an address left out would not appear.
    bool ipv6_lookup;  // a name that resolves to IPv6 addresses only
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Row. Without it
// a failure would show the raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.label;
}

// Called while GoogleTest registers the tests, before SetUpTestSuite, so nothing from shared_ may
// be used in here.
std::vector<Row> rows()
{
    constexpr Port S = Port::served;
    constexpr Port O = Port::other;
    constexpr As N = As::name;
    constexpr As T = As::typed;
    // The reason expected when a name fails before its addresses matter. The rows that use it
    // therefore also show that no lookup result decided the outcome.
    const char* kNoRule = "no allowed_destinations rule names this host";
    return {
        // Names and patterns of the rules, on their ports and others.
        {"allowed_name", "allowed.test", S, N, 0, "", false},
        {"allowed_name_other_port", "allowed.test", O, N, 2, "is not allowed for this name", false},
        {"allowed_name_other_case_trailing_dot", "ALLOWED.Test.", S, N, 0, "", false},
        {"rule_written_in_capitals", "mixed.case.test", S, N, 0, "", false},
        {"below_a_pattern", "a.pattern.test", S, N, 0, "", false},
        {"deep_below_a_pattern", "deep.b.pattern.test", S, N, 0, "", false},
        {"pattern_suffix_itself", "pattern.test", S, N, 2, kNoRule, false},
        {"pattern_other_port", "a.pattern.test", O, N, 2, "is not allowed for this name", false},
        {"in_a_port_range", "ranged.test", S, N, 0, "", false},
        {"outside_the_port_range", "ranged.test", O, N, 2, "is not allowed for this name", false},
        // Refused before any lookup: unlisted.test would resolve, nowhere.test
        // would not (a lookup would answer 4, host unreachable).
        {"other_name", "unlisted.test", S, N, 2, kNoRule, false},
        {"other_name_never_looked_up", "nowhere.test", S, N, 2, kNoRule, false},
        {"localhost_by_name", "localhost", S, N, 2, kNoRule, false},
        {"not_a_host_name", "allowed.test/x", S, N, 2, "not a host name", false},
        // IP literals: the network rule's, and every refused class.
        {"loopback_in_the_network_rule", "127.0.0.1", S, T, 0, "", false},
        {"loopback_in_the_rule_as_text", "127.0.0.1", S, N, 0, "", false},
        {"loopback_in_the_rule_other_port", "127.0.0.1", O, T, 2, "rule does not allow port", false},
        {"loopback_short_form", "127.1", S, N, 0, "", false},
        {"loopback_outside_the_rule", "127.0.0.2", S, T, 2, "loopback address 127.0.0.2", false},
        {"this_network", "0.0.0.0", S, T, 2, "this-network (0.0.0.0/8) address 0.0.0.0", false},
        {"private_10", "10.0.0.1", S, T, 2, "private address 10.0.0.1", false},
        {"private_172", "172.16.0.1", S, T, 2, "private address 172.16.0.1", false},
        {"private_192", "192.168.1.1", S, T, 2, "private address 192.168.1.1", false},
        {"shared_100_64", "100.64.0.1", S, T, 2, "shared (100.64.0.0/10) address", false},
        {"cloud_metadata", "169.254.169.254", S, T, 2, "link-local address 169.254.169.254", false},
        {"multicast", "224.0.0.1", S, T, 2, "multicast address", false},
        {"broadcast", "255.255.255.255", S, T, 2, "broadcast address", false},
        {"reserved_240", "240.0.0.1", S, T, 2, "reserved (240.0.0.0/4) address", false},
        {"benchmarking", "198.18.0.1", S, T, 2, "benchmarking address", false},
        {"ietf_192_0_0", "192.0.0.1", S, T, 2, "IETF protocol assignment", false},
        {"documentation", "192.0.2.1", S, T, 2, "documentation address", false},
        {"public_literal", "8.8.8.8", S, T, 2, "IP address 8.8.8.8, which no allowed_networks rule names", false},
        {"ipv6_loopback", "::1", S, T, 2, "loopback address ::1", false},
        {"ipv4_mapped_loopback_in_the_rule", "::ffff:127.0.0.1", S, T, 0, "", false},
        {"ipv4_mapped_loopback_as_text", "::ffff:127.0.0.1", S, N, 0, "", false},
        {"ipv4_mapped_loopback_other_port", "::ffff:127.0.0.1", O, T, 2, "port", false},
        {"ipv4_mapped_loopback_outside", "::ffff:127.0.0.2", S, T, 2, "loopback address 127.0.0.2", false},
        {"ipv4_mapped_metadata", "::ffff:169.254.169.254", S, T, 2, "link-local address 169.254.169.254", false},
        {"ipv4_compatible_loopback", "::127.0.0.1", S, T, 2, "IPv4-compatible", false},
        {"nat64_of_loopback", "64:ff9b::7f00:1", S, T, 2, "NAT64 of loopback", false},
        {"ipv6_unique_local", "fd00::1", S, T, 2, "unique-local", false},
        {"ipv6_link_local", "fe80::1", S, T, 2, "link-local address fe80::1", false},
        {"ipv6_multicast", "ff02::1", S, T, 2, "multicast", false},
        {"ipv6_unspecified", "::", S, T, 2, "unspecified", false},
        // Allowed names that lead to refused addresses.
        {"name_to_loopback", "loopback.refused.test", S, N, 2, "loopback address 127.0.0.2", false},
        {"name_to_this_network", "this-network.refused.test", S, N, 2, "this-network (0.0.0.0/8) address 0.0.0.0", false},
        {"name_to_private_10", "private10.refused.test", S, N, 2, "private address 10.0.0.1", false},
        {"name_to_private_172", "private172.refused.test", S, N, 2, "private address 172.16.0.1", false},
        {"name_to_private_192", "private192.refused.test", S, N, 2, "private address 192.168.1.1", false},
        {"name_to_shared", "shared.refused.test", S, N, 2, "shared (100.64.0.0/10) address 100.64.0.1", false},
        {"name_to_cloud_metadata", "metadata.refused.test", S, N, 2, "link-local address 169.254.169.254", false},
        {"name_to_multicast", "multicast.refused.test", S, N, 2, "multicast address 224.0.0.1", false},
        {"name_to_broadcast", "broadcast.refused.test", S, N, 2, "broadcast address", false},
        {"name_to_reserved", "reserved.refused.test", S, N, 2, "reserved (240.0.0.0/4) address", false},
        {"name_to_benchmarking", "benchmarking.refused.test", S, N, 2, "benchmarking address", false},
        {"name_to_ietf", "ietf.refused.test", S, N, 2, "IETF protocol assignment", false},
        {"name_to_documentation", "documentation.refused.test", S, N, 2, "documentation address", false},
        {"name_to_ipv6_loopback", "loopback6.refused.test", S, N, 2, "loopback address ::1", true},
        {"name_to_ipv4_mapped_loopback", "mapped.refused.test", S, N, 2, "loopback address 127.0.0.2", true},
        {"name_to_ipv4_compatible", "compatible.refused.test", S, N, 2, "IPv4-compatible", true},
        {"name_to_nat64_of_loopback", "nat64.refused.test", S, N, 2, "NAT64 of loopback", true},
        {"name_to_ipv6_unique_local", "unique-local.refused.test", S, N, 2, "unique-local", true},
        {"name_to_ipv6_link_local", "link-local6.refused.test", S, N, 2, "link-local address fe80::1", true},
        {"name_to_ipv6_multicast", "multicast6.refused.test", S, N, 2, "multicast", true},
        {"name_to_ipv6_unspecified", "unspecified6.refused.test", S, N, 2, "unspecified", true},
        // One allowed and one refused address: only the allowed one is used.
        {"name_with_one_refused_address", "two.test", S, N, 0, "1 of its addresses left out (127.0.0.2", false},
        {"name_with_a_refused_address_sorted_first", "two6.test", S, N, 0, "1 of its addresses left out (::1", true},
    };
}

// The test server on 127.0.0.1, traps listening on 127.0.0.2 and ::1 at
// the same port (a connection to one shows a refused address was tried),
// and the relay server's hosts file: shared by every row.
class Destinations : public ::testing::TestWithParam<Row> {
protected:
    // Runs once before the first row. If the test server does not start, it returns early and the
    // assertion at the top of each row reports the failure.
    static void SetUpTestSuite()
    {
        shared_ = new Shared;
        // Has to come before the traps, which reuse the port this server was given.
        shared_->server = TestHttpServer::start(nullptr);
        if (!shared_->server)
            return;
        shared_->trap = trap("127.0.0.2", shared_->server->port());
        shared_->trap6 = trap("::1", shared_->server->port());
        std::string hosts;
        for (const HostsEntry& entry : kHosts)
            hosts += std::string(entry.address) + " " + entry.name + "\n";
        // Kept in the suite's directory and not in a row's, because every relay server started by
        // the rows reads the same file.
        shared_->hosts_file = shared_->dir.file("hosts");
        write_file(shared_->hosts_file, hosts);
    }

    static void TearDownTestSuite()
    {
        delete shared_;
        // Reset so that a repeated run of the suite in the same process does not see a dangling
        // pointer.
        shared_ = nullptr;
    }

    // Reads through shared_ and its optional server without a check, so call it only after the
    // assertion at the top of the test has passed.
    static uint16_t served_port() { return shared_->server->port(); }

    // A port no rule allows (nothing listens there either).
    static uint16_t other_port() { return static_cast<uint16_t>(served_port() == 65535 ? 1024 : served_port() + 1); }

    // A listener on `address` and `port`; none when it cannot be had.
    static platform::UniqueFd trap(const std::string& address, uint16_t port)
    {
        // Large enough for either address family, and zeroed so that fields not set below, such as
        // the IPv6 scope, stay 0.
        sockaddr_storage storage{};
        socklen_t length = 0;
        // v4 and v6 are two views of the same bytes; only the one that matches the address is
        // filled in.
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(port);
            length = sizeof v4;
        } else {
            ::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            length = sizeof v6;
        }
        // The family set through either view is read back as ss_family. SOCK_NONBLOCK matters to
        // trap_sprung(), whose accept loop would otherwise hang on an empty queue.
        platform::UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // Once listening, the kernel completes connections by itself and queues them, so an
        // attempt is still there to be found when trap_sprung() looks after the fact.
        if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd.get(), 16) != 0)
            return {};
        return fd;
    }

    // True when something connected to a trap since the last call.
    static bool trap_sprung()
    {
        bool sprung = false;
        for (const platform::UniqueFd* trap : {&shared_->trap, &shared_->trap6}) {
            // The IPv6 trap may be absent, and then there is nothing to accept from.
            if (!*trap)
                continue;
            // Accepts until the queue is empty and closes each connection at the end of its turn.
            // Stopping at the first one would leave the others to be blamed on the next row.
            while (platform::UniqueFd caught{::accept4(trap->get(), nullptr, nullptr, SOCK_CLOEXEC)})
                sprung = true;
        }
        return sprung;
    }

    // Members are destroyed in reverse order, so the directory goes last, after the server and the
    // traps.
    struct Shared {
        TempDir dir;
        std::optional<TestHttpServer> server;
        platform::UniqueFd trap;
        platform::UniqueFd trap6;  // none without IPv6
        std::string hosts_file;
    };
    // Null except between SetUpTestSuite and TearDownTestSuite.
    static Shared* shared_;
};

Destinations::Shared* Destinations::shared_ = nullptr;

TEST_P(Destinations, AreAllowedOnlyAsTheRulesSay)
{
    const Row& row = GetParam();
    // Checked from left to right, so a null shared_ is never dereferenced.
    ASSERT_TRUE(shared_ && shared_->server && shared_->trap);
    // Both are needed: a routable address so that names give IPv6 results, and the ::1 trap so
    // that a wrong connection there would be seen.
    if (row.ipv6_lookup && (!has_routable_ipv6() || !shared_->trap6))
        GTEST_SKIP() << "no IPv6 address on this machine: names resolve to IPv4 addresses only";
    // A new directory and a new server for each row also mean a new log. The server logs only the
    // first of several refusals from one client address, so a shared one would hide the reasons of
    // later rows.
    TempDir dir;
    const std::string port = std::to_string(served_port());
    // Makes a range that ends at the served port: with port 40000 the rule reads 39999-40000, and
    // other_port(), 40001, lies just outside it.
    const std::string low = std::to_string(served_port() - 1);
    RelayServerOptions options;
    options.hosts_file = shared_->hosts_file;
    // One rule is written with capitals and a trailing dot, while its row asks for
    // mixed.case.test, so both differences have to be ignored for that row to pass.
    options.allowed_destinations = "allowed.test:" + port + ", *.pattern.test:" + port + ", Mixed.CASE.test.:" + port +
                                   ", ranged.test:" + low + "-" + port + ", two.test:" + port + ", two6.test:" + port +
                                   ", *.refused.test:" + port;
    options.allowed_networks = "127.0.0.1/32:" + port;
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay) << read_file(dir.file("relay_server.log"));

    const uint16_t target_port = row.port == Port::served ? served_port() : other_port();
    auto socket = TestSocket::connect(relay->port);
    ASSERT_TRUE(socket);
    Socks5Answers answers = row.as == As::typed
                                ? socks5_connect_typed(*socket, options.user, options.password, row.host, target_port)
                                : socks5_connect(*socket, options.user, options.password, row.host, target_port);
    std::string log = read_file(relay->log_path);
    EXPECT_EQ(answers.reply, row.reply) << log;
    // A reply of 0 says only that some connection was made; the 200 shows that it leads to the
    // test server, since a trap never answers.
    if (row.reply == 0) {
        ASSERT_TRUE(socket->send(http_get("/ok")));
        EXPECT_NE(socket->receive_all().find("200 OK"), std::string::npos);
    } else {
        EXPECT_TRUE(socket->ended());
    }
    if (*row.why) {
        // Read again because the first copy was taken right after the reply and may lack lines
        // written since.
        log = read_file(relay->log_path);
        EXPECT_NE(log.find(row.why), std::string::npos) << log;
    }
    // Runs for allowed rows too: for two.test and two6.test it shows that the refused address was
    // not even tried before the allowed one.
    EXPECT_FALSE(trap_sprung()) << "a refused address (127.0.0.2 or ::1) was tried";
    EXPECT_EQ(read_file(relay->log_path).find(options.password), std::string::npos);
}

// Names each test after its row, as in
// Table/Destinations.AreAllowedOnlyAsTheRulesSay/allowed_name, so a single row can be picked with
// a filter.
INSTANTIATE_TEST_SUITE_P(Table, Destinations, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RelayServerDestinations, WithNoRuleRefusesEveryConnectAndSaysSoAtStart)
{
    TempDir dir;
    // A live target on the requested port, so that a loopback connect would succeed if it were let
    // through.
    auto server = TestHttpServer::start(nullptr);
    ASSERT_TRUE(server);
    RelayServerOptions options;
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);
    for (const char* host : {"127.0.0.1", "::ffff:127.0.0.1", "localhost", "8.8.8.8"}) {
        auto socket = TestSocket::connect(relay->port);
        ASSERT_TRUE(socket);
        EXPECT_EQ(socks5_connect_typed(*socket, options.user, options.password, host, server->port()).reply, 2)
            << host;
        EXPECT_TRUE(socket->ended());
    }
    std::string log = read_file(relay->log_path);
    // Equal first and last positions mean that the message does not occur twice. They are also
    // equal when it is missing, as both are then npos, which is why the check below is needed.
    EXPECT_EQ(log.find("no allowed_destinations or allowed_networks set: every CONNECT is refused"),
              log.rfind("no allowed_destinations or allowed_networks set"))
        << log;
    EXPECT_NE(log.find("every CONNECT is refused"), std::string::npos) << log;
}

TEST(RelayServerDestinations, LogsRefusalsOncePerClientAddressWithoutTheLogin)
{
    TempDir dir;
    RelayServerOptions options;
    options.allowed_destinations = "allowed.test:443";
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);
    // False when the connection fails as well as when the reply is not 2. The source address
    // matters because the server groups refusals by client address.
    auto refused = [&](const std::string& source, const std::string& host) {
        auto socket = TestSocket::connect_from(source, relay->port);
        return socket && socks5_connect_typed(*socket, options.user, options.password, host, 443).reply == 2;
    };
    EXPECT_TRUE(refused("127.0.0.1", "other.test"));
    EXPECT_TRUE(refused("127.0.0.1", "another.test"));
    EXPECT_TRUE(refused("127.0.0.1", "10.9.9.9"));
    EXPECT_TRUE(refused("127.0.0.7", "third.test"));
    std::string log = read_file(relay->log_path);
    size_t lines = 0;
    // Counts occurrences by searching on from one past the last hit; four refusals must leave two.
    for (size_t at = log.find(" refused: "); at != std::string::npos; at = log.find(" refused: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    EXPECT_NE(log.find(" 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("to other.test:443 refused: no allowed_destinations rule names this host"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("another.test"), std::string::npos) << log;
    EXPECT_NE(log.find(" 127.0.0.7:"), std::string::npos) << log;
    EXPECT_NE(log.find("to third.test:443 refused: no allowed_destinations rule names this host (2 more refusals"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(options.user), std::string::npos) << log;
    EXPECT_EQ(log.find(options.password), std::string::npos) << log;
}

} // namespace
