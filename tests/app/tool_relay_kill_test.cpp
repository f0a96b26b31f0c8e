// The tool's download carried by a relay that is killed (SIGKILL) while the
// installer is on its way through it: the installer server's answer hangs
// part way, the relay dies, and the tool's next route asks for the rest
// only. The installer that arrives is whole and verified, the server sent
// little more than the file in all, and no relay program is left running.
#include "tool_network_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace toolnet;
using stagetest::Staging;

namespace {

// About this large (the signature comes on top): the part before the
// hang is well past the stream buffers on its way.
constexpr uint64_t kInstallerBytes = 4 * 1024 * 1024;
constexpr uint64_t kHangsAt = 1536 * 1024;
// The paused answer hangs this long before its connection closes; the
// tool has moved on well before.
constexpr int kHangSeconds = 8;
// What may still sit in the tool's file stream when the hang is seen.
constexpr uint64_t kStreamSlack = 64 * 1024;

struct KilledRelay {
    const char* name;
    Staging staging;
    // The relay server's name leads to a second relay server too.
    bool second_relay_server;
    // Answers cut at 0 bytes before the one that hangs: the routes that
    // fail before the relay carries the download.
    int cuts_before;
    // The attempt the killed relay carries and the one that picks it up.
    std::string killed_attempt;
    std::string resuming_attempt;
    // Kills the relay that carries the download.
    std::function<void(stagetest::NetworkStage&, const std::string& install)> kill;
};

void PrintTo(const KilledRelay& relay, std::ostream* out)
{
    *out << relay.name;
}

// The size of the file the tool downloads into, 0 while there is none.
uint64_t partial_download_bytes(const std::string& folder)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().filename() == "QXSW_INST.tmp")
            return it->file_size(error);
    return 0;
}

// The number after `label` in `line`, e.g. "received " in an attempt line.
std::optional<uint64_t> number_after(const std::string& line, const std::string& label)
{
    const size_t at = line.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const char* start = line.c_str() + at + label.size();
    const uint64_t value = std::strtoull(start, &end, 10);
    return end == start ? std::nullopt : std::optional<uint64_t>(value);
}

// The end line of the attempt whose line starts with `prefix`.
std::string line_starting(const std::string& log, const std::string& prefix)
{
    for (const std::string& line : attempt_end_lines(log))
        if (line.rfind(prefix, 0) == 0)
            return line;
    return {};
}

class ToolNetworkKilledRelays : public ToolNetwork, public ::testing::WithParamInterface<KilledRelay> {
protected:
    // Every answer the installer server logged, once `count` are there (the
    // one that hangs is logged when its connection closes).
    std::vector<std::string> answers_once(size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangSeconds + 10);
        std::vector<std::string> answers = stage->installer_answers();
        while (answers.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            answers = stage->installer_answers();
        }
        return answers;
    }
};

TEST_P(ToolNetworkKilledRelays, TheNextRouteResumesWhereTheKilledRelayStoppedAndTheInstallerArrivesWhole)
{
    const KilledRelay& relay = GetParam();
    stage_network(relay.staging);
    const std::string installer = stage->signed_installer_of_size(kInstallerBytes);
    ASSERT_TRUE(stage->serve_installer(installer));
    const uint64_t installer_bytes = fs::file_size(installer);
    if (relay.second_relay_server) {
        ASSERT_TRUE(stage->start_second_relay_server());
    }
    if (relay.cuts_before > 0) {
        ASSERT_TRUE(stage->mark_installer("cut", "0 " + std::to_string(relay.cuts_before)));
    }
    ASSERT_TRUE(stage->mark_installer("pause", std::to_string(kHangsAt) + " " + std::to_string(kHangSeconds)));

    auto tool = start_tool();
    ASSERT_TRUE(tool);
    // The answer hangs: the relay carries a transfer that is under way.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (partial_download_bytes(dir.file("tmp")) + kStreamSlack < kHangsAt &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(partial_download_bytes(dir.file("tmp")) + kStreamSlack, kHangsAt) << "the transfer never got under way";
    relay.kill(*stage, install);

    expect_done_and_opened(*tool, installer);

    // The killed attempt kept what came through; the next one asked for the
    // rest from there.
    const std::string log = support_log();
    const std::string killed = line_starting(log, relay.killed_attempt);
    ASSERT_NE(killed, "") << log;
    EXPECT_NE(killed.find("failed"), std::string::npos) << killed;
    const std::optional<uint64_t> kept = number_after(killed, "received ");
    ASSERT_TRUE(kept) << killed;
    EXPECT_GE(*kept + kStreamSlack, kHangsAt) << killed;
    EXPECT_LE(*kept, kHangsAt) << killed;
    EXPECT_TRUE(found_in_order(log, {relay.killed_attempt, relay.resuming_attempt,
                                     "resumed from " + std::to_string(*kept) + ", ", "complete (HTTP 206)",
                                     kVerified, kEnded}));

    // The cut answers, the one that hung and the range that finished it.
    std::vector<std::string> answers = answers_once(static_cast<size_t>(relay.cuts_before) + 2);
    uint64_t sent = 0;
    for (const std::string& answer : answers)
        sent += std::strtoull(answer.c_str() + answer.rfind(' ') + 1, nullptr, 10);
    EXPECT_NE(std::find(answers.begin(), answers.end(),
                        "206 " + std::to_string(*kept) + " " + std::to_string(installer_bytes - *kept)),
              answers.end())
        << joined(answers);
    EXPECT_LT(sent, installer_bytes * 3 / 2) << joined(answers);
    expect_no_relay_left();
}

// greenlink.exe of this installation, killed.
void kill_green_channel(stagetest::NetworkStage&, const std::string& install)
{
    const std::vector<std::string> found = processes_holding(install + "/greenlink.exe", install);
    ASSERT_EQ(found.size(), 1u) << joined(found);
    ASSERT_EQ(::kill(std::atoi(found.front().c_str()), SIGKILL), 0);
}

// The relay server goes down for good, as a machine of a vendor's may; the
// relay name's other address, a second relay server as a vendor with
// several has, takes the next route.
void kill_relay_server(stagetest::NetworkStage& stage, const std::string&)
{
    stage.kill_relay_server();
}

INSTANTIATE_TEST_SUITE_P(
    Stagings, ToolNetworkKilledRelays,
    ::testing::Values(
        KilledRelay{"relay_server_then_green_channel_through_the_other_relay_server",
                    Staging::Open,
                    true,
                    1,
                    "job 1 attempt 2 via relay server relay.qupdate-demo.test:",
                    "job 2 attempt 1 via green channel 127.0.0.1:",
                    kill_relay_server},
        KilledRelay{"green_channel_then_enhanced_channel",
                    Staging::Blocked,
                    false,
                    0,
                    "job 2 attempt 1 via green channel 127.0.0.1:",
                    "job 3 attempt 1 via enhanced channel 127.0.0.1:",
                    kill_green_channel}),
    [](const ::testing::TestParamInfo<KilledRelay>& info) { return std::string(info.param.name); });

} // namespace
