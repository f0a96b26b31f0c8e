// How the relay programs end: on their quit message within the grace, by
// being terminated when they ignore it, and by themselves when the tool's
// process ends; and how they refuse a command line or settings they cannot
// work with.
#include "child_process.h"
#include "relay_programs_fixture.h"
#include "util/folders.h"
#include "util/format.h"
#include "util/encoding.h"

#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>


using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace relaytest {
namespace {

using RelayLifetime = RelayPrograms;

// Adds no separator of its own, so it relies on module_dir() ending with one.
std::string installed(const char* program)
{
    return util::wide_to_utf8(util::module_dir()).c_str() + std::string(program);
}

// Both channels run in turn against the same pair of servers. The enhanced relay has a
// kcptun-client child that must go too; the green one has none to check, which pid 0 stands for.
TEST_F(RelayLifetime, EachRelayEndsOnItsQuitMessageWithinTheGrace)
{
    start_relay_server();
    start_kcptun_server();
    for (bool green : {true, false}) {
        if (green) {
            ASSERT_TRUE(start_green(false));
        } else {
            ASSERT_EQ(start_enhanced(), std::optional<bool>(true));
        }
        // Both pids are taken while the relay runs: once it has ended, its child gets another
        // parent and can no longer be found through it.
        const pid_t relay = green ? green_pid() : enhanced_pid();
        const pid_t kcptun = green ? 0 : child_of(relay);
        const auto asked = Clock::now();
        green ? state_.StopGreen() : state_.StopEnhanced();
        // Ended by the message, not by the kill that follows the grace.
        EXPECT_LT(Clock::now() - asked, 900ms) << (green ? "green" : "enhanced");
        // Checked without waiting, so the stop call must not return before the relay is gone.
        // kcptun-client is only the relay's child and gets up to 2 s.
        EXPECT_FALSE(process_alive(relay));
        if (kcptun) {
            EXPECT_TRUE(wait_until_gone(kcptun, 2s));
        }
    }
}

TEST_F(RelayLifetime, ARelayThatIgnoresItsQuitMessageIsTerminated)
{
    start_relay_server();
    start_kcptun_server();
    for (bool green : {true, false}) {
        if (green) {
            ASSERT_TRUE(start_green(false));
        } else {
            ASSERT_EQ(start_enhanced(), std::optional<bool>(true));
        }
        const pid_t relay = green ? green_pid() : enhanced_pid();
        const pid_t kcptun = green ? 0 : child_of(relay);
        // A stopped process cannot read its quit message, which stands in for one that ignores it.
        // Short of being continued, it can be ended only by SIGKILL; a SIGTERM would stay pending.
        ASSERT_EQ(::kill(relay, SIGSTOP), 0);
        green ? state_.StopGreen() : state_.StopEnhanced();
        EXPECT_FALSE(process_alive(relay));
        // kcptun-client itself was not stopped. It has to go although its relay had no chance to
        // end it.
        if (kcptun) {
            EXPECT_TRUE(wait_until_gone(kcptun, 2s)) << "kcptun-client outlived its relay";
        }
    }
}

// The tool's part is played by a separate probe process, since the test could not kill itself and
// still look at what is left.
TEST_F(RelayLifetime, RelaysEndByThemselvesWhenTheToolIsKilled)
{
    start_relay_server();
    start_kcptun_server();
    for (const char* channel : {"green", "enhanced"}) {
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        auto tool = testsupport::ChildProcess::start({installed("relay_tool_probe"), channel}, options);
        ASSERT_TRUE(tool);
        std::map<std::string, std::string> report;
        // The probe reports name=value lines closed by "end": "relay=4242" becomes report["relay"]
        // == "4242". The split is at the first '=', so a value may contain more of them, and lines
        // without one are skipped. A probe that falls silent for 20 s ends the loop as well, and
        // the check on "up" then fails.
        while (auto line = tool->read_line(20s)) {
            if (*line == "end")
                break;
            size_t equals = line->find('=');
            if (equals != std::string::npos)
                report[line->substr(0, equals)] = line->substr(equals + 1);
        }
        // A missing entry reads as empty text and fails here, before std::stoi, which throws on
        // text without a number.
        ASSERT_EQ(report["up"], "1") << channel;
        const pid_t relay = std::stoi(report["relay"]);
        // Looked up before the kill, while the relay is still there as the parent. Only the
        // enhanced channel uses the result.
        const pid_t kcptun = child_of(relay);
        tool->kill();
        EXPECT_TRUE(wait_until_gone(relay, 2s)) << channel << " outlived the tool";
        if (std::string(channel) == "enhanced") {
            ASSERT_NE(kcptun, 0);
            EXPECT_TRUE(wait_until_gone(kcptun, 2s)) << "kcptun-client outlived the tool";
        }
    }
}

// One command line or environment a relay must turn down. `what` becomes part of the gtest name,
// so it has to be unique and made of letters, digits and underscores.
struct RefusedCase {
    const char* what;
    const char* program;
    std::vector<std::string> arguments;  // after the program; {hex window} {window} {tool} filled in
    std::vector<std::string> unset;      // settings taken away
    const char* message;                 // part of the line on stderr
};

// gtest finds this by argument type and prints the case's name on failure instead of the raw bytes
// of the struct.
void PrintTo(const RefusedCase& refused, std::ostream* out)
{
    *out << refused.what;
}

class RelayRefuses : public RelayPrograms, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RelayRefuses, ItSaysWhyAndEndsWithoutReporting)
{
    start_relay_server();
    // The window is given in two notations, as the programs differ in what they take: a value of
    // 255 becomes "0xff" for {hex window} and "255" for {window}.
    const std::string hex_window = util::wide_to_utf8(util::format_wide(L"0x%x", window_.value)).c_str();
    std::vector<std::string> argv = {installed(GetParam().program)};
    for (const std::string& argument : GetParam().arguments) {
        // A placeholder is replaced only when it is the whole argument; other text goes through
        // unchanged.
        if (argument == "{hex window}")
            argv.push_back(hex_window);
        else if (argument == "{window}")
            argv.push_back(std::to_string(window_.value));
        else if (argument == "{tool}")
            argv.push_back(std::to_string(::getpid()));
        else
            argv.push_back(argument);
    }
    // Unset for this relay only: the settings stay for the cases that follow
    // in the same process.
    std::vector<std::pair<std::string, std::string>> unset;
    // The variables are removed from this process because the child inherits its environment.
    // Values are copied into strings first, as the pointer from getenv() need not outlive
    // unsetenv(). A name that was not set is not recorded and so stays unset afterwards.
    for (const std::string& name : GetParam().unset) {
        if (const char* value = std::getenv(name.c_str()))
            unset.emplace_back(name, value);
        ::unsetenv(name.c_str());
    }
    testsupport::ChildProcess::Options options;
    options.stderr_path = folder_.file("stderr.txt");
    auto relay = testsupport::ChildProcess::start(argv, options);
    // Put back before the assertion on `relay`, which would otherwise leave the test early with
    // the settings still missing.
    for (const auto& [name, value] : unset)
        ::setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(relay);
    std::optional<int> status = relay->wait(5s);
    ASSERT_TRUE(status);
    // A relay that crashes dies by a signal and does not count as refusing; it has to exit by
    // itself with a nonzero status.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_NE(testsupport::read_file(options.stderr_path).find(GetParam().message), std::string::npos)
        << testsupport::read_file(options.stderr_path);
    // A password that lands where an option should be is not echoed.
    EXPECT_EQ(testsupport::read_file(options.stderr_path).find("up-secret"), std::string::npos);
    // Nothing reached the window.
    queue_.dispatch_pending();
    // Pending messages are dispatched first; otherwise one still in the queue would leave the
    // counters at zero and go unnoticed.
    EXPECT_EQ(copydata_received_, 0);
    EXPECT_EQ(other_messages_received_, 0);
}

constexpr const char* kGreen = "greenlink.exe";
constexpr const char* kEnhanced = "turbolinkLocal.exe";

// Each row expects a text of its own cause, so a refusal for another reason fails the test.
// Upstream options may be left out altogether, as the rows that end at a missing setting do, but
// -x alone is refused. The pid 999999999 lies above the highest Linux allows, so it cannot belong
// to a running process. The enhanced relay wants its window in decimal, hence the row that hands
// it the hexadecimal form.
INSTANTIATE_TEST_SUITE_P(
    CommandLinesAndSettings, RelayRefuses,
    testing::Values(
        RefusedCase{"green_without_window", kGreen, {"-g", "{tool}"}, {}, "-z"},
        RefusedCase{"green_unknown_option", kGreen, {"-z", "{hex window}", "-q", "1", "-g", "{tool}"}, {},
                    "unknown option"},
        RefusedCase{"green_bad_kind",
                    kGreen,
                    {"-z", "{hex window}", "-x", "7", "-t", "0", "-u", "", "-w", "", "-i", "127.0.0.1", "-d", "8080",
                     "-g", "{tool}"},
                    {},
                    "-x 0|1|2"},
        RefusedCase{"green_part_of_the_upstream", kGreen, {"-z", "{hex window}", "-x", "1", "-g", "{tool}"}, {},
                    "all of -x"},
        RefusedCase{"green_password_descriptor_closed",
                    kGreen,
                    {"-z", "{hex window}", "-x", "1", "-t", "1", "-u", "u", "-w", "fd:3", "-i", "127.0.0.1", "-d",
                     "1080", "-g", "{tool}"},
                    {},
                    "descriptor 3"},
        RefusedCase{"green_password_out_of_place",
                    kGreen,
                    {"-z", "{hex window}", "-x", "1", "-t", "1", "-u", "-w", "up-secret", "-i", "127.0.0.1", "-d",
                     "1080", "-g", "{tool}"},
                    {},
                    "unknown option"},
        RefusedCase{"green_tool_not_running", kGreen, {"-z", "{hex window}", "-g", "999999999"}, {},
                    "cannot be watched"},
        RefusedCase{"green_without_relay_server", kGreen, {"-z", "{hex window}", "-g", "{tool}"},
                    {"QUPDATE_RELAY_SERVER_HOST"}, "relay_server_host"},
        RefusedCase{"green_without_endpoint_login", kGreen, {"-z", "{hex window}", "-g", "{tool}"},
                    {"QUPDATE_GREEN_CHANNEL_PASSWORD"}, "green_channel_password"},
        RefusedCase{"enhanced_without_log", kEnhanced, {"--hwnd", "{window}", "--parentId", "{tool}"}, {},
                    "--logname"},
        RefusedCase{"enhanced_hex_window",
                    kEnhanced,
                    {"--hwnd", "{hex window}", "--log2console", "false", "--parentId", "{tool}", "--logname",
                     "/dev/null"},
                    {},
                    "--hwnd"},
        RefusedCase{"enhanced_log2console_neither_true_nor_false",
                    kEnhanced,
                    {"--hwnd", "{window}", "--log2console", "maybe", "--parentId", "{tool}", "--logname",
                     "/dev/null"},
                    {},
                    "true or false"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.what; });

} // namespace
} // namespace relaytest
