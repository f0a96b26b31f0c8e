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
#include <sys/wait.h>

#include <fstream>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace relaytest {
namespace {

using RelayLifetime = RelayPrograms;

std::string installed(const char* program)
{
    return util::wide_to_utf8(util::module_dir()).c_str() + std::string(program);
}

pid_t child_of(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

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
        const pid_t relay = green ? green_pid() : enhanced_pid();
        const pid_t kcptun = green ? 0 : child_of(relay);
        const auto asked = Clock::now();
        green ? state_.StopGreen() : state_.StopEnhanced();
        // Ended by the message, not by the kill that follows the grace.
        EXPECT_LT(Clock::now() - asked, 900ms) << (green ? "green" : "enhanced");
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
        ASSERT_EQ(::kill(relay, SIGSTOP), 0);
        green ? state_.StopGreen() : state_.StopEnhanced();
        EXPECT_FALSE(process_alive(relay));
        if (kcptun) {
            EXPECT_TRUE(wait_until_gone(kcptun, 2s)) << "kcptun-client outlived its relay";
        }
    }
}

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
        while (auto line = tool->read_line(20s)) {
            if (*line == "end")
                break;
            size_t equals = line->find('=');
            if (equals != std::string::npos)
                report[line->substr(0, equals)] = line->substr(equals + 1);
        }
        ASSERT_EQ(report["up"], "1") << channel;
        const pid_t relay = std::stoi(report["relay"]);
        const pid_t kcptun = child_of(relay);
        tool->kill();
        EXPECT_TRUE(wait_until_gone(relay, 2s)) << channel << " outlived the tool";
        if (std::string(channel) == "enhanced") {
            ASSERT_NE(kcptun, 0);
            EXPECT_TRUE(wait_until_gone(kcptun, 2s)) << "kcptun-client outlived the tool";
        }
    }
}

struct RefusedCase {
    const char* what;
    std::vector<std::string> arguments;  // after the program; {window} {tool} filled in
    std::vector<std::string> unset;      // settings taken away
    const char* message;                 // part of the line on stderr
};

void PrintTo(const RefusedCase& refused, std::ostream* out)
{
    *out << refused.what;
}

class GreenRefuses : public RelayPrograms, public testing::WithParamInterface<RefusedCase> {};

TEST_P(GreenRefuses, ItSaysWhyAndEndsWithoutReporting)
{
    start_relay_server();
    const std::string window = util::wide_to_utf8(util::format_wide(L"0x%x", window_.value)).c_str();
    std::vector<std::string> argv = {installed("greenlink.exe")};
    for (const std::string& argument : GetParam().arguments)
        argv.push_back(argument == "{window}" ? window : argument == "{tool}" ? std::to_string(::getpid()) : argument);
    for (const std::string& name : GetParam().unset)
        ::unsetenv(name.c_str());
    testsupport::ChildProcess::Options options;
    options.stderr_path = folder_.file("stderr.txt");
    auto relay = testsupport::ChildProcess::start(argv, options);
    ASSERT_TRUE(relay);
    std::optional<int> status = relay->wait(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    EXPECT_NE(testsupport::read_file(options.stderr_path).find(GetParam().message), std::string::npos)
        << testsupport::read_file(options.stderr_path);
    // Nothing reached the window.
    queue_.dispatch_pending();
    EXPECT_EQ(copydata_received_, 0);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLinesAndSettings, GreenRefuses,
    testing::Values(
        RefusedCase{"no_window", {"-g", "{tool}"}, {}, "-z"},
        RefusedCase{"unknown_option", {"-z", "{window}", "-q", "1", "-g", "{tool}"}, {}, "unknown option -q"},
        RefusedCase{"bad_kind",
                    {"-z", "{window}", "-x", "7", "-t", "0", "-u", "", "-w", "", "-i", "127.0.0.1", "-d", "8080", "-g",
                     "{tool}"},
                    {},
                    "-x 0|1|2"},
        RefusedCase{"part_of_the_upstream", {"-z", "{window}", "-x", "1", "-g", "{tool}"}, {}, "all of -x"},
        RefusedCase{"password_descriptor_closed",
                    {"-z", "{window}", "-x", "1", "-t", "1", "-u", "u", "-w", "fd:3", "-i", "127.0.0.1", "-d", "1080",
                     "-g", "{tool}"},
                    {},
                    "descriptor 3"},
        RefusedCase{"tool_not_running", {"-z", "{window}", "-g", "999999999"}, {}, "cannot be watched"},
        RefusedCase{"no_relay_server", {"-z", "{window}", "-g", "{tool}"}, {"QUPDATE_RELAY_SERVER_HOST"},
                    "relay_server_host"},
        RefusedCase{"no_endpoint_login", {"-z", "{window}", "-g", "{tool}"}, {"QUPDATE_GREEN_CHANNEL_PASSWORD"},
                    "green_channel_password"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.what; });

} // namespace
} // namespace relaytest
