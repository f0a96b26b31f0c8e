// qupdate-relay as a service: it drops root for the run_as user, its log
// never stalls the relay, --check reports every problem of its settings,
// and SIGTERM lets open transfers finish within the drain time.
#include "relay_server_process.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Distinctive enough that finding it in a server's output means that the password itself was
// printed.
constexpr const char* kSecret = "relay-secret-0451";
// Ends with a newline while still inside [Settings], so a case adds keys by appending
// "key=value\n" lines.
const std::string kLogin = std::string("[Settings]\nuser=relay-user\npassword=") + kSecret + "\n";

bool running_as_root()
{
    return ::geteuid() == 0;
}

// The "Key:\tvalue" lines of a status file in /proc (/proc/<pid>/status,
// /proc/<pid>/task/<tid>/status).
std::map<std::string, std::string> status_fields(const std::string& path)
{
    // Only the blanks right after the colon are skipped, so tabs between several values stay: a
    // Uid line gives its four ids joined by tabs. A line with nothing but blanks after the colon
    // gives an empty value, and a line without a colon is left out.
    std::map<std::string, std::string> fields;
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
    }
    return fields;
}

// True once `text` appears in the file at `path` (within `timeout`).
bool wait_for_text(const std::string& path, const std::string& text, std::chrono::milliseconds timeout = 5s)
{
    // The log is written by another process, so the whole file is read again every 20 ms until the
    // text shows up. The steady clock keeps the limit right if the wall clock is changed
    // meanwhile.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// True when `socket` is still open and silent for `wait`.
// The number after each occurrence of `text` in `log`.
std::vector<int> numbers_after(const std::string& log, const std::string& text)
{
    // "drain ended: 1 connections left" searched for "drain ended: " gives 1. atoi stops at the
    // first character that is not a digit and gives 0 where no digits follow. The numbers come in
    // the order of the log.
    std::vector<int> numbers;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        numbers.push_back(std::atoi(log.c_str() + at + text.size()));
    return numbers;
}

bool stays_open(const TestSocket& socket, std::chrono::milliseconds wait)
{
    // poll returns 0 only when the whole wait passed without an event. Data to read, a close by
    // the peer and a failed poll all make this false.
    pollfd ready{socket.fd(), POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(wait.count())) == 0;
}

// Reads the start of /stall's answer: its head and ten bytes, then nothing.
bool receive_stall_start(TestSocket& socket)
{
    // One byte at a time, so that reading stops exactly at the ten digits and never waits for
    // bytes that will not come. The limit of 1000 bytes ends the loop if the answer is not the
    // expected one, and an empty receive counts as failure.
    std::string seen;
    while (seen.size() < 1000 && !seen.ends_with("0123456789")) {
        std::string byte = socket.receive(1);
        if (byte.empty())
            return false;
        seen += byte;
    }
    return seen.ends_with("0123456789");
}

// A client through the relay to the plain HTTP test server, its request sent.
std::optional<TestSocket> request_through(uint16_t relay_port, uint16_t target_port, const std::string& path)
{
    // Logs in with the default user and password of RelayServerOptions, so it works only with a
    // relay started with those. The checks run in order: the socket is used only once it is
    // connected, and the request is sent only after the relay answered the connect with 0. The
    // answer is left unread for the caller.
    auto socket = TestSocket::connect(relay_port);
    RelayServerOptions login;
    if (!socket || socks5_connect(*socket, login.user, login.password, "127.0.0.1", target_port).reply != 0 ||
        !socket->send(http_get(path)))
        return std::nullopt;
    return socket;
}

// --- dropping root ---

TEST(RelayServerAccount, ServesAsTheRunAsUserWithoutGroupsCapabilitiesOrAWayBack)
{
    if (!running_as_root())
        GTEST_SKIP() << "needs root";
    // The entry lives in static storage of the C library, which another lookup in this process may
    // overwrite.
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(nobody);
    TempDir dir;
    auto target = TestHttpServer::start(nullptr);
    ASSERT_TRUE(target);
    RelayServerOptions options;
    options.allowed_networks = "127.0.0.1/32:" + std::to_string(target->port());
    // Three loops and the main thread make the four threads that the end of the test asks for at
    // least.
    options.settings = {"workers=3"};
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);

    // It still relays, from every loop.
    for (int i = 0; i < 12; ++i) {
        auto client = request_through(relay->port, target->port(), "/ok");
        ASSERT_TRUE(client);
        EXPECT_NE(client->receive_all().find("hello from the test server"), std::string::npos);
    }
    EXPECT_TRUE(wait_for_text(relay->log_path, "serving as nobody"));

    // Every thread (the loops, the name resolvers) holds the same ids.
    std::string uid = std::to_string(nobody->pw_uid);
    std::string gid = std::to_string(nobody->pw_gid);
    size_t threads = 0;
    // Linux keeps ids, capabilities and no_new_privs per thread. /proc/<pid>/status shows only the
    // main thread, so a loop that had kept root would go unnoticed there.
    for (const auto& task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(relay->process.pid()) + "/task")) {
        auto status = status_fields(task.path().string() + "/status");
        SCOPED_TRACE(task.path().string() + " (" + status["Name"] + ")");
        ++threads;
        // The four values are the real, effective, saved and filesystem ids. The saved one matters
        // as much as the others: if it were still 0, the process could make itself root again.
        EXPECT_EQ(status["Uid"], uid + "\t" + uid + "\t" + uid + "\t" + uid);
        EXPECT_EQ(status["Gid"], gid + "\t" + gid + "\t" + gid + "\t" + gid);
        EXPECT_EQ(status["Groups"], "");
        // Each set is a 64-bit mask printed as 16 hex digits, so sixteen zeros mean an empty set.
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
            EXPECT_EQ(status[set], "0000000000000000") << set;
        // Once set, this flag cannot be cleared, and no later exec can gain rights from a
        // set-user-ID program or file capabilities.
        EXPECT_EQ(status["NoNewPrivs"], "1");
    }
    EXPECT_GE(threads, 4u) << "the main thread and three loops";
}

// One start of the server; `message` decides which of the two outcomes the test demands, a
// listening server or exit code 1 with that text.
struct AccountCase {
    const char* name;
    std::string run_as_line;  // added to the settings
    bool as_nobody;           // started as nobody (through setpriv) rather than root
    const char* message;      // part of the error; empty: it starts
};

// GoogleTest finds this through the argument's namespace, so it has to stay next to the type.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const AccountCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayServerAccountChoice : public ::testing::TestWithParam<AccountCase> {};

TEST_P(RelayServerAccountChoice, NeverServesAsRootNorSwitchesWithoutRoot)
{
    const AccountCase& c = GetParam();
    if (!running_as_root())
        GTEST_SKIP() << "needs root";
    TempDir dir;
    // The cases started as nobody must pass through this directory to open relay.ini; 0711 lets
    // them through without letting them list it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
    std::string settings = dir.file("relay.ini");
    ASSERT_TRUE(write_file(settings, kLogin + c.run_as_line));
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    std::vector<std::string> argv;
    if (c.as_nobody) {
        passwd* nobody = ::getpwnam("nobody");
        ASSERT_TRUE(nobody);
        // With mode 0600 only the owner can read the settings, so the file must belong to the user
        // the server starts as.
        ASSERT_EQ(::chown(settings.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        // The group goes in as a number because its name differs between distributions. setpriv
        // insists on a choice about supplementary groups when it changes the group. It then
        // replaces itself with the server, so the exit status read below is the server's own.
        argv = {"setpriv", "--reuid=nobody", "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    }
    // Port 0 lets the kernel pick a free port, so test runs side by side do not collide.
    argv.insert(argv.end(), {relay_server_program(), "--settings", settings, "--listen", "127.0.0.1:0"});
    ChildProcess::Options options;
    options.capture_stdout = true;
    options.stderr_path = dir.file("stderr.txt");
    auto child = ChildProcess::start(argv, options);
    ASSERT_TRUE(child);
    std::optional<std::string> line = child->read_line(10s);
    if (*c.message == '\0') {
        // rfind with position 0 can only match at the start, which makes it a prefix test.
        ASSERT_TRUE(line && line->rfind("listening on", 0) == 0) << read_file(options.stderr_path);
        return;
    }
    // The streamed `*line` is evaluated only when the expectation fails, and then the line does
    // hold a value.
    EXPECT_FALSE(line) << *line;
    std::optional<int> status = child->wait(5s);
    ASSERT_TRUE(status);
    // WIFEXITED comes first because the exit code means nothing for a process that a signal
    // killed.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
    std::string errors = read_file(options.stderr_path);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_EQ(errors.find(kSecret), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayServerAccountChoice,
    ::testing::Values(AccountCase{"root_without_run_as", "", false, "started as root without run_as"},
                      AccountCase{"root_with_run_as_root", "run_as=root\n", false, "\"root\" is root"},
                      AccountCase{"an_unknown_user", "run_as=no-such-relay-user\n", false, "no such user"},
                      AccountCase{"another_user_than_the_one_started_as", "run_as=daemon\n", true,
                                  "only root can switch users"},
                      AccountCase{"the_user_started_as", "run_as=nobody\n", true, ""},
                      AccountCase{"no_run_as_when_not_root", "", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- a log nobody reads ---

// A connection limit the descriptor limit cannot carry is named at start,
// with what it needs; one it can carry is not.
TEST(RelayServerLog, SaysWhenTheDescriptorLimitCannotCarryTheConnectionLimit)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A relayed connection holds two sockets, client and target, so 100000 connections need 200000
    // descriptors before anything else; from 210000 up there would be nothing to warn about. The
    // hard limit is compared because a process may raise its soft limit up to it.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max >= 2 * 100000 + 10000)
        GTEST_SKIP() << "this machine's descriptor limit carries any connection limit";
    auto target = TestHttpServer::start(nullptr);
    ASSERT_TRUE(target);
    // The same check runs both ways: 100000 must bring the warning, 1024 must not. In both cases
    // the relay has to start and serve, so the warning is no refusal.
    for (const char* connections : {"100000", "1024"}) {
        TempDir dir;
        RelayServerOptions options;
        options.allowed_networks = "127.0.0.1/32:" + std::to_string(target->port());
        options.settings = {std::string("max_connections=") + connections, "workers=2"};
        auto relay = start_relay_server(dir.path(), options);
        ASSERT_TRUE(relay);
        auto client = request_through(relay->port, target->port(), "/ok");
        ASSERT_TRUE(client);
        EXPECT_NE(client->receive_all().find("hello from the test server"), std::string::npos);
        std::string log = read_file(relay->log_path);
        bool warned = log.find(std::string("max_connections=") + connections + " needs about") != std::string::npos;
        EXPECT_EQ(warned, std::string(connections) == "100000") << log;
    }
}

TEST(RelayServerLog, AFullStandardErrorNeitherStallsTransfersNorLosesTheCountOfDroppedLines)
{
    TempDir dir;
    auto target = TestHttpServer::start(nullptr);
    ASSERT_TRUE(target);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::UniqueFd reader(ends[0]);
    // Both ends stay open for the whole test. Without a reader, writes to the pipe would fail with
    // EPIPE instead of finding it full.
    platform::UniqueFd writer(ends[1]);
    // A small pipe fills soon; the usual Linux default of 65536 bytes would take sixteen times as
    // much log. On success the call returns the real size, which the kernel may round up, hence
    // the test for more than 0.
    ASSERT_GT(::fcntl(writer.get(), F_SETPIPE_SZ, 4096), 0);
    RelayServerOptions options;
    options.stderr_fd = writer.get();
    options.allowed_networks = "127.0.0.1/32";
    auto relay = start_relay_server(dir.path(), options);
    ASSERT_TRUE(relay);

    // Every client logs; the pipe, never read, fills within a few seconds
    // of the log's 50 lines a second. Then 100 more clients: a server that
    // waited for its log would stall on the first of them for good.
    auto transfer = [&](int i) {
        auto client = request_through(relay->port, target->port(), "/large/20000");
        ASSERT_TRUE(client) << i;
        ASSERT_NE(client->receive_all().find("200 OK"), std::string::npos) << i;
    };
    auto filling_ends = std::chrono::steady_clock::now() + 30s;
    int queued = 0;
    // FIONREAD tells how many bytes are waiting without taking any out. At 4000 of the 4096 bytes
    // asked for, at most 96 are free, so the pipe counts as full.
    for (int i = 0; ::ioctl(reader.get(), FIONREAD, &queued) == 0 && queued < 4000; ++i) {
        ASSERT_LT(std::chrono::steady_clock::now(), filling_ends) << queued << " bytes in the pipe";
        transfer(i);
        std::this_thread::sleep_for(5ms);
    }
    for (int i = 0; i < 100; ++i)
        transfer(i);
    // The pipe's other holders still see it as it was.
    EXPECT_EQ(::fcntl(writer.get(), F_GETFL) & O_NONBLOCK, 0);

    // Lets drain() stop with an error once the pipe is empty, where a blocking read would wait for
    // the next log line. The read end has a description of its own, so the writing side is not
    // affected.
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0);
    std::string seen;
    auto drain = [&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader.get(), buffer, sizeof buffer)) > 0)
            seen.append(buffer, static_cast<size_t>(n));
    };
    drain();
    // The search starts behind what was already in the pipe, so only a count written after the
    // pipe had room again is accepted.
    size_t read_before = seen.size();
    // Writing works again: the next line is preceded by the count.
    auto end = std::chrono::steady_clock::now() + 10s;
    // The count is written along with a further log line, so every round sends a new client to
    // cause one and then reads what arrived.
    while (seen.find(" log lines dropped\n", read_before) == std::string::npos && std::chrono::steady_clock::now() < end) {
        auto client = request_through(relay->port, target->port(), "/ok");
        ASSERT_TRUE(client);
        client->receive_all();
        std::this_thread::sleep_for(50ms);
        drain();
    }
    EXPECT_NE(seen.find(" log lines dropped\n", read_before), std::string::npos) << seen;
    EXPECT_EQ(seen.find(options.password), std::string::npos);
}

// --- --check ---

struct CheckCase {
    const char* name;
    std::string settings;
    unsigned mode;
    std::vector<std::string> environment;
    int exit_code;
    std::vector<std::string> messages;  // each on standard output
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

// Started as root, the server refuses to run without run_as; for another user no such line is
// needed. Adding this keeps a case's settings good either way, so that only the intended problem
// is reported.
std::string run_as_line()
{
    return running_as_root() ? "run_as=nobody\n" : "";
}

std::vector<CheckCase> check_cases()
{
    // Cases that set run_as themselves build on kLogin instead, so that the key does not appear
    // twice.
    const std::string good = kLogin + run_as_line();
    return {
        {"good_settings", good + "listen_port=1081\ndrain_timeout_ms=0\n", 0600, {}, 0, {"settings OK"}},
        {"a_port_out_of_range", good + "listen_port=70000\n", 0600, {}, 1, {"unusable value for listen_port"}},
        {"many_problems_at_once",
         kLogin + "listen_port=x\nmax_connections=0\ndrain_timeout_ms=-5\nrun_as=-bad name\nidle_timeout_ms=0\n",
         0644, {}, 1,
         {"listen_port", "max_connections", "drain_timeout_ms", "run_as", "idle_timeout_ms", "other users may read"}},
        {"no_login", "[Settings]\n" + run_as_line(), 0600, {}, 1, {"no login configured"}},
        {"a_bad_value_from_the_environment", good, 0600, {"QUPDATE_RELAY_HANDSHAKE_TIMEOUT_MS=soon"}, 1,
         {"QUPDATE_RELAY_HANDSHAKE_TIMEOUT_MS: unusable value for handshake_timeout_ms"}},
        {"an_unknown_run_as_user", kLogin + "run_as=no-such-relay-user\n", 0600, {}, 1, {"run_as: no such user"}},
        {"a_tls_listener_without_its_certificate", good + "tls_listen_port=8443\n", 0600, {}, 1,
         {"tls_certificate_file and tls_key_file are needed"}},
        {"a_tls_certificate_that_is_not_there",
         good + "tls_listen_port=8443\ntls_certificate_file=/no/such/relay.pem\ntls_key_file=/no/such/relay.key\n",
         0600, {}, 1, {"TLS certificate /no/such/relay.pem"}},
        {"no_listener_at_all", good + "listen_port=off\n", 0600, {}, 1, {"would listen nowhere"}},
    };
}

class RelayServerCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RelayServerCheck, NamesEveryProblemWithoutListening)
{
    const CheckCase& c = GetParam();
    TempDir dir;
    std::string settings = dir.file("relay.ini");
    ASSERT_TRUE(write_file(settings, c.settings));
    ASSERT_EQ(::chmod(settings.c_str(), c.mode), 0);
    ChildProcess::Options options;
    options.capture_stdout = true;
    options.stderr_path = dir.file("stderr.txt");
    options.env_overrides = c.environment;
    auto child = ChildProcess::start({relay_server_program(), "--check", "--settings", settings}, options);
    ASSERT_TRUE(child);
    std::string output;
    // Standard output is read to its end before waiting for the exit; a child blocked on a full
    // pipe would never get there.
    while (auto line = child->read_line(5s))
        output += *line + "\n";
    std::optional<int> status = child->wait(5s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.exit_code) << output;
    for (const std::string& message : c.messages)
        EXPECT_NE(output.find(message), std::string::npos) << message << " in:\n" << output;
    EXPECT_EQ(output.find("listening"), std::string::npos);
    EXPECT_EQ(output.find(kSecret), std::string::npos);
    if (c.exit_code != 0) {
        EXPECT_EQ(output.find("settings OK"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayServerCheck, ::testing::ValuesIn(check_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- draining on SIGTERM ---

class RelayServerDrain : public ::testing::Test {
protected:
    // The target comes first because its port goes into the relay's allowed_networks, which is
    // fixed when the relay starts.
    void start(const std::string& drain_ms)
    {
        target_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(target_);
        RelayServerOptions options;
        options.allowed_networks = "127.0.0.1/32:" + std::to_string(target_->port());
        // Two loops, whichever the machine's cores: each drains on its own.
        options.settings = {"drain_timeout_ms=" + drain_ms, "workers=2"};
        relay_ = start_relay_server(dir_.path(), options);
        ASSERT_TRUE(relay_);
    }

    // The exit code once the server ends within `timeout`; -1 otherwise.
    int exit_code(std::chrono::milliseconds timeout)
    {
        std::optional<int> status = relay_->process.wait(timeout);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // Members are destroyed in reverse order: the relay goes first, then its target, and last the
    // directory that holds the relay's files.
    TempDir dir_;
    std::optional<TestHttpServer> target_;
    std::optional<RelayServerProcess> relay_;
};

TEST_F(RelayServerDrain, LetsTransfersInFlightFinishWhileRefusingNewClients)
{
    // The 5000 ms must outlast the three /slow/1000 answers; a drain that ran out would cut them
    // off and report connections left.
    start("5000");
    std::vector<TestSocket> transfers;
    for (int i = 0; i < 3; ++i) {
        auto client = request_through(relay_->port, target_->port(), "/slow/1000");
        ASSERT_TRUE(client);
        transfers.push_back(std::move(*client));
    }
    // Connected but without a word of the handshake sent: this client has no transfer to finish,
    // so the drain must end it rather than wait for it.
    auto mid_handshake = TestSocket::connect(relay_->port);
    ASSERT_TRUE(mid_handshake);
    relay_->process.signal(SIGTERM);
    // Once every loop has begun its drain, no listener takes a client.
    ASSERT_TRUE(wait_for_text(relay_->log_path, "loop 1 of 2: draining")) << read_file(relay_->log_path);
    ASSERT_TRUE(wait_for_text(relay_->log_path, "loop 2 of 2: draining")) << read_file(relay_->log_path);
    EXPECT_FALSE(TestSocket::connect(relay_->port, 2s)) << "a new client was taken during the drain";
    EXPECT_TRUE(mid_handshake->ended());
    for (TestSocket& transfer : transfers)
        EXPECT_NE(transfer.receive_all().find("slow answer"), std::string::npos);
    transfers.clear();  // each client done, as a real one closes after its answer
    EXPECT_EQ(exit_code(5s), 0);
    std::string log = read_file(relay_->log_path);
    // Each event loop drains its own connections and says so.
    std::vector<int> draining = numbers_after(log, "draining: no new clients; ");
    // How the clients spread over the two loops is not fixed, 2 and 1 or 3 and 0, so only the sum
    // is compared. It is 3 and not 4: the client still in its handshake does not count.
    std::vector<int> left = numbers_after(log, "drain ended: ");
    EXPECT_EQ(std::accumulate(draining.begin(), draining.end(), 0), 3) << log;
    // Needed beside the next check, which an empty list would pass with 0 equal to 0.
    EXPECT_FALSE(left.empty()) << log;
    EXPECT_EQ(std::count(left.begin(), left.end(), 0), static_cast<long>(left.size())) << log;
}

TEST_F(RelayServerDrain, EndsATransferLongerThanTheDrainTimeAtItsEnd)
{
    start("1500");
    auto stalled = request_through(relay_->port, target_->port(), "/stall");
    ASSERT_TRUE(stalled);
    // The answer must have begun before the signal, or the drain might find no transfer in flight
    // to wait for.
    ASSERT_TRUE(receive_stall_start(*stalled));
    relay_->process.signal(SIGTERM);
    // Silence for 1000 of the 1500 ms leaves 500 ms of room for a slow machine; ended() then sees
    // the close at the end of the drain time.
    EXPECT_TRUE(stays_open(*stalled, 1000ms)) << "ended before the drain time";
    EXPECT_TRUE(stalled->ended());
    EXPECT_EQ(exit_code(5s), 0);
    std::string log = read_file(relay_->log_path);
    EXPECT_NE(log.find("drain ended: 1 connections left, ended now"), std::string::npos) << log;
}

TEST_F(RelayServerDrain, ASecondSignalEndsTheDrainAtOnce)
{
    // A drain of 60 seconds against an exit within 5 shows that the second signal, not the
    // timeout, ended it.
    start("60000");
    auto stalled = request_through(relay_->port, target_->port(), "/stall");
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(receive_stall_start(*stalled));
    relay_->process.signal(SIGTERM);
    // The drain must have begun before SIGINT is sent, so that it arrives as a second signal and
    // not together with the first. It also shows that the two signals need not be the same.
    ASSERT_TRUE(wait_for_text(relay_->log_path, "draining"));
    relay_->process.signal(SIGINT);
    EXPECT_EQ(exit_code(5s), 0);
    EXPECT_TRUE(stalled->ended());
}

} // namespace
