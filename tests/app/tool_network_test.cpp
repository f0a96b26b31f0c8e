// The tool as a process in an installation folder of its own, finding its
// way to the installer through a staged network of real servers: directly,
// through the green channel over the user's proxy (which reaches only the
// relay server's TLS listener, so the green channel's TLS link carries it),
// through the enhanced channel over KCP, and failing when nothing gets
// through. Where the firewall drops what it blocks, the routes are raced
// within the first job: the one that works carries the download and the
// silent ones are cancelled.
#include "tool_network_fixture.h"
#include "x_screen.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace toolnet;
using stagetest::Staging;

namespace {

// Mail settings that are secret, planted through the environment.
const std::vector<std::string> kMailSecrets = {"stage-mail-user", "stage-mail-secret"};
const std::vector<std::string> kMailSecretSettings = {"QUPDATE_MAIL_SERVER=127.0.0.1",
                                                      "QUPDATE_MAIL_USER=stage-mail-user",
                                                      "QUPDATE_MAIL_PASSWORD=stage-mail-secret"};

struct Route {
    const char* name;
    Staging staging;
    stagetest::InstallationOptions installation;
    std::vector<std::string> statuses;  // in this order, others between
    std::vector<std::string> log;       // parts of the support log, in this order
    std::vector<std::string> never = {}; // status lines that must not be shown
};

void PrintTo(const Route& route, std::ostream* out)
{
    *out << route.name;
}

class ToolNetworkRoutes : public ToolNetwork, public ::testing::WithParamInterface<Route> {};

TEST_P(ToolNetworkRoutes, TheInstallerArrivesVerifiedIsOpenedOnceAndNoRelayIsLeftRunning)
{
    const Route& route = GetParam();
    stage_network(route.staging, route.installation);
    auto tool = start_tool("--headless", kMailSecretSettings);
    ASSERT_TRUE(tool);
    std::vector<std::string> lines = statuses_until(*tool, "");
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    EXPECT_TRUE(in_order(lines, route.statuses)) << joined(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kPrepare);
    EXPECT_EQ(lines.back(), kDone);
    std::optional<std::string> opened = opened_once();
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, testsupport::read_file(stage->signed_installer()));
    EXPECT_FALSE(stage->installer_requests().empty());
    expect_no_relay_left();
    EXPECT_TRUE(found_in_order(support_log(), route.log));
    for (const std::string& line : lines)
        for (const std::string& never : route.never)
            EXPECT_EQ(line.find(never), std::string::npos) << joined(lines);
    expect_no_secret_in_log(kMailSecrets);
}

// What a dropped route must not leave on the screen: no attempt failed.
const std::vector<std::string> kNoFailure = {"下载文件错误", "失败"};


INSTANTIATE_TEST_SUITE_P(
    Stagings, ToolNetworkRoutes,
    ::testing::Values(
        Route{"open_network_directly",
              Staging::Open,
              {},
              {kPrepare, kDone},
              {kStarted, "job 1 attempt 1 via direct: from 0, received ", "complete (HTTP 200)", kVerified,
               "job 1 succeeded", kStartedInstaller, "the installer was started", kEnded}},
        Route{"blocked_through_the_green_channel_over_the_users_proxy",
              Staging::Blocked,
              {},
              {kGreenStarting, kGreenUp, kDone},
              {kStarted, "job 1 attempt 1 via user's proxy SOCKS5 127.0.0.1:", "failed",
               "job 1 attempt 2 via relay server relay.qupdate-demo.test:", "failed", "asking for the green channel",
               "job 1 failed", "green channel started (pid ", "upstream proxy SOCKS5 127.0.0.1:",
               "green channel reported: up on port ", "job 2 attempt 1 via green channel 127.0.0.1:", "complete",
               kVerified, "job 2 succeeded", "green channel (pid ", ") stopped", kStartedInstaller, kEnded}},
        Route{"green_cannot_get_out_so_the_enhanced_channel_carries_the_second_job",
              Staging::BlockedGreen,
              {},
              {kGreenStarting, kGreenUp, kEnhancedStarting, kEnhancedUp, kDone},
              {kStarted, "job 1 attempt 1 via direct", "failed", "job 1 attempt 2 via relay server", "failed",
               "asking for the green channel", "green channel started (pid ", "no upstream proxy",
               "green channel reported: up on port ", "job 2 attempt 1 via green channel", "failed",
               "asking for the enhanced channel", "green channel (pid ", ") stopped", "enhanced channel started (pid ",
               "enhanced channel reported: up on port ", "job 3 attempt 1 via enhanced channel 127.0.0.1:",
               "complete", kVerified, "job 3 succeeded", "enhanced channel (pid ", ") stopped", kStartedInstaller,
               kEnded}},
        Route{"dropped_the_green_channel_joins_the_first_job_and_the_silent_routes_are_cancelled",
              Staging::Dropped,
              {},
              {kGreenStarting, kGreenUp, kDone},
              {kStarted, "the next route starts beside it", "the next route starts beside it",
               "asking for the green channel", "green channel started (pid ", "upstream proxy SOCKS5 127.0.0.1:",
               "green channel reported: up on port ", "job 1 attempt 3 via green channel 127.0.0.1:",
               "carries the download", "job 1 attempt 1 via user's proxy SOCKS5 127.0.0.1:",
               "cancelled: another route carries the download", "job 1 attempt 2 via relay server relay.qupdate-demo.test:",
               "cancelled: another route carries the download", "job 1 attempt 3 via green channel 127.0.0.1:",
               "complete (HTTP 200)",
               kVerified, "job 1 succeeded", "green channel (pid ", ") stopped", kStartedInstaller, kEnded},
              kNoFailure},
        Route{"everything_but_kcp_dropped_the_enhanced_channel_joins_the_first_job",
              Staging::DroppedGreen,
              {},
              {kGreenStarting, kGreenUp, kEnhancedStarting, kEnhancedUp, kDone},
              {kStarted, "asking for the green channel", "green channel started (pid ", "no upstream proxy",
               "green channel reported: up on port ", "asking for the enhanced channel", "green channel (pid ",
               ") stopped", "enhanced channel started (pid ", "enhanced channel reported: up on port ",
               "job 1 attempt 4 via enhanced channel 127.0.0.1:", "carries the download", "job 1 attempt 1 via direct: ",
               "cancelled: another route carries the download", "job 1 attempt 2 via relay server",
               "cancelled: another route carries the download", "job 1 attempt 4 via enhanced channel 127.0.0.1:",
               "complete",
               kVerified, "job 1 succeeded", "enhanced channel (pid ", ") stopped", kStartedInstaller, kEnded},
              {"下载文件错误", "启动失败", "超时"}},
        Route{"the_users_proxy_dropped_too_the_enhanced_channel_joins_the_first_job",
              Staging::DroppedProxy,
              {},
              {kGreenStarting, kGreenUp, kEnhancedStarting, kEnhancedUp, kDone},
              {kStarted, "asking for the green channel", "upstream proxy SOCKS5 127.0.0.9:",
               "green channel reported: up on port ", "asking for the enhanced channel",
               "enhanced channel reported: up on port ", "job 1 attempt 4 via enhanced channel 127.0.0.1:",
               "carries the download", "job 1 attempt 1 via user's proxy SOCKS5 127.0.0.9:",
               "cancelled: another route carries the download", "job 1 attempt 4 via enhanced channel 127.0.0.1:",
               "complete", kVerified, "job 1 succeeded", kStartedInstaller, kEnded},
              {"下载文件错误", "启动失败", "超时"}},
        Route{"a_slow_direct_route_still_carries_the_download_over_the_channels",
              Staging::SlowDirect,
              {},
              {kGreenStarting, kDone},
              {kStarted, "asking for the green channel", "job 1 attempt 1 via direct", "carries the download",
               "job 1 attempt 2 via relay server", "cancelled: another route carries the download",
               "job 1 attempt 1 via direct: from 0", "complete (HTTP 200)", kVerified, "job 1 succeeded",
               kStartedInstaller, kEnded},
              kNoFailure}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// A route that breaks mid-transfer: the installer server cuts its answer
// after 800 bytes, `cuts` times; each next route (the relay server, the
// green channel, the enhanced channel) asks for the rest, and the installer
// that arrives is whole and verified.
struct CutRoute {
    const char* name;
    Staging staging;
    int cuts;
    std::vector<std::string> answers;  // "<status> <range start>" of each answer
    std::vector<std::string> log;      // parts of the support log, in this order
};

void PrintTo(const CutRoute& route, std::ostream* out)
{
    *out << route.name;
}

class ToolNetworkCutRoutes : public ToolNetwork, public ::testing::WithParamInterface<CutRoute> {};

TEST_P(ToolNetworkCutRoutes, TheNextRoutePicksUpTheCutTransferAndTheInstallerArrivesWholeAndVerified)
{
    const CutRoute& route = GetParam();
    stage_network(route.staging);
    ASSERT_TRUE(stage->mark_installer("cut", "800 " + std::to_string(route.cuts)));
    auto tool = start_tool();
    ASSERT_TRUE(tool);
    expect_done_and_opened(*tool, stage->signed_installer());
    std::vector<std::string> answers;
    for (const std::string& answer : stage->installer_answers())
        answers.push_back(answer.substr(0, answer.rfind(' ')));
    EXPECT_EQ(answers, route.answers);
    EXPECT_TRUE(found_in_order(support_log(), route.log));
    expect_no_relay_left();
}

INSTANTIATE_TEST_SUITE_P(
    Stagings, ToolNetworkCutRoutes,
    ::testing::Values(
        CutRoute{"direct_then_relay_server_then_green_channel",
                 Staging::Open,
                 2,
                 {"200 -", "206 800", "206 1600"},
                 {"job 1 attempt 1 via direct: from 0, received 800 bytes",
                  "job 1 attempt 2 via relay server relay.qupdate-demo.test:", "resumed from 800, received 800 bytes",
                  "job 2 attempt 1 via green channel 127.0.0.1:", "resumed from 1600", "complete (HTTP 206)",
                  kVerified}},
        CutRoute{"green_channel_then_enhanced_channel",
                 Staging::Blocked,
                 1,
                 {"200 -", "206 800"},
                 // The relay attempt's refusal usually ends the first job before the green
                 // channel is asked for; on a loaded machine the route race may ask for it
                 // within that job. Either way the routes come in this order.
                 {"via green channel 127.0.0.1:", "from 0, received 800 bytes", "via enhanced channel 127.0.0.1:",
                  "resumed from 800", "complete (HTTP 206)", kVerified}}),
    [](const ::testing::TestParamInfo<CutRoute>& info) { return std::string(info.param.name); });

TEST_F(ToolNetwork, TheAccountAndPasswordOfTheCommandLineAreNotInTheSupportLog)
{
    stage_network(Staging::Open);
    auto tool = start_tool("--headless", kMailSecretSettings, {"stage-account", "stage-account-secret"});
    ASSERT_TRUE(tool);
    statuses_until(*tool, "");
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    EXPECT_TRUE(found_in_order(support_log(), {kStarted, kVerified, kEnded}));
    expect_no_secret_in_log({"stage-account", "stage-account-secret", "stage-mail-user", "stage-mail-secret"});
}

TEST_F(ToolNetwork, AnEnhancedChannelThatFailsShowsItsFailureThenItsTimeOutAndLeavesTheToolIdle)
{
    stage_network(Staging::BlockedGreen, {.kcp_configured = false});
    auto tool = start_tool();
    ASSERT_TRUE(tool);
    std::vector<std::string> lines = statuses_until(*tool, kEnhancedTimedOut);
    EXPECT_TRUE(in_order(lines, {kGreenUp, kEnhancedStarting, kEnhancedFailed, kEnhancedTimedOut})) << joined(lines);
    // Idle: nothing more happens, and a close request passes the guard.
    EXPECT_FALSE(tool->read_line(1500ms));
    tool->signal(SIGTERM);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    EXPECT_FALSE(desktop.wait_for_record(1s));
    expect_no_relay_left();
}

// Processes whose parent is `parent` and that have ended without being
// reaped: zombies it leaves behind.
std::vector<std::string> zombie_children_of(pid_t parent)
{
    std::vector<std::string> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc.get())) {
        if (std::atoi(entry->d_name) <= 0)
            continue;
        const std::string stat = file_text("/proc/" + std::string(entry->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            state == 'Z' && ppid == parent)
            found.push_back(entry->d_name + (": " + stat.substr(0, close + 1)));
    }
    return found;
}

// Relay programs that end at once without a report, as a channel whose
// program never comes up: both start timers run out while the close guard
// holds, each program is reaped as soon as it ended (none stays a zombie
// while the tool runs on); then the tool closes and no relay program is
// left.
TEST_F(ToolNetwork, ChannelsThatNeverReportTimeOutWhileTheCloseGuardHoldsAndNothingIsLeftRunning)
{
    stage_network(Staging::Blocked);
    for (const char* relay : {"/greenlink.exe", "/turbolinkLocal.exe"}) {
        fs::remove(install + relay);
        fs::copy_file(QU_RELAY_STANDIN, install + relay);
    }
    auto tool = start_tool("--headless", {"QU_STANDIN_MODE=exit"});
    ASSERT_TRUE(tool);
    std::vector<std::string> lines = statuses_until(*tool, kGreenStarting);
    ASSERT_EQ(lines.back(), kGreenStarting) << joined(lines);
    tool->signal(SIGTERM);
    lines = statuses_until(*tool, kEnhancedTimedOut);
    EXPECT_TRUE(in_order(lines, {"提示: 正在下载安装程序，请不要关闭程序", "绿色通道启动超时，启动增强通道。",
                                 kEnhancedStarting, kEnhancedTimedOut}))
        << joined(lines);
    EXPECT_FALSE(tool->read_line(1500ms));
    EXPECT_EQ(joined(zombie_children_of(tool->pid())), "");
    tool->signal(SIGTERM);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    EXPECT_FALSE(desktop.wait_for_record(1s));
    expect_no_relay_left();
    // The support desk sees each program come and go, with its exit status.
    EXPECT_TRUE(found_in_order(support_log(),
                               {"green channel started (pid ", "green channel (pid ", ") ended by itself: exit code 0",
                                "green channel start timed out: no report within 5 s", "enhanced channel started (pid ",
                                "enhanced channel (pid ", ") ended by itself: exit code 0",
                                "enhanced channel start timed out: no report within 5 s", kEnded}));
}

// The one run with a real window: without greenlink.exe the first job's
// failure leaves the window idle, and the user's click on the retry button
// starts a job that fails again and brings the enhanced channel, which
// carries the download.
TEST_F(ToolNetwork, WithoutTheGreenChannelTheUsersRetryBringsTheEnhancedChannel)
{
    stage_network(Staging::Blocked, {.green = false});
    testsupport::XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    auto tool = start_tool("--print-status");
    ASSERT_TRUE(tool);
    // The relay fallback's failure is the first line that is neither the
    // first text nor the simulated progress.
    std::vector<std::string> lines;
    while (std::optional<std::string> line = tool->read_line(20s)) {
        lines.push_back(*line);
        if (*line != kPrepare && line->rfind("正在下载文件:", 0) != 0)
            break;
    }
    ASSERT_GE(lines.size(), 2u) << joined(lines);
    EXPECT_FALSE(tool->read_line(1500ms)) << "the tool did not stay idle after: " << lines.back();

    kittest::XScreen screen;
    ASSERT_TRUE(screen.ok());
    std::optional<unsigned long> window = screen.find_window(kWindowTitle);
    ASSERT_TRUE(window);
    std::optional<std::pair<int, int>> origin = screen.window_origin(*window);
    ASSERT_TRUE(origin);
    // The title row's retry button (404,8 to 428,32 in the window), a real
    // click through the X server.
    screen.move_pointer(origin->first + 416, origin->second + 20);
    std::this_thread::sleep_for(200ms);
    screen.button(true);
    screen.button(false);

    lines = statuses_until(*tool, "");
    EXPECT_TRUE(in_order(lines, {kEnhancedStarting, kEnhancedUp, kDone})) << joined(lines);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    std::optional<std::string> opened = opened_once();
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, testsupport::read_file(stage->signed_installer()));
    expect_no_relay_left();
}

} // namespace
