// Many copies of the tool (each in an installation folder of its own)
// downloading at once through a fleet of three relay servers, behind
// HAProxy or behind one name with three addresses, while the servers die or
// restart. The installer is served slowly, so the downloads are under way
// while it happens.
#include "tool_network_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace toolnet;
using stagetest::Staging;

namespace {

constexpr uint64_t kInstallerBytes = 3 * 1024 * 1024;
// Each download takes about two seconds.
constexpr uint64_t kServedBytesPerSecond = 1536 * 1024;

// One copy of the tool: its folders and its process.
struct Download {
    std::string install;
    std::string tmp;
    std::optional<testsupport::ChildProcess> tool;
    std::vector<std::string> statuses;
    int exit = -1000;
};

// The tool's first attempt, straight to the installer server, cannot
// resolve its name on this network: that one fails by design.
bool failed_beyond_direct(const std::string& line)
{
    return line.find(" failed") != std::string::npos && line.find(" via direct: ") == std::string::npos;
}

uint64_t file_bytes(const std::string& path)
{
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

class ToolFleet : public ToolNetwork, public ::testing::WithParamInterface<Staging> {
protected:
    std::string installer;
    std::vector<Download> downloads;

    void stage_fleet()
    {
        stage_network(GetParam());
        ASSERT_TRUE(stage->fleet());
        installer = stage->signed_installer_of_size(kInstallerBytes);
        ASSERT_TRUE(stage->serve_installer(installer));
        ASSERT_TRUE(stage->mark_installer("slow", std::to_string(kServedBytesPerSecond)));
    }

    // Another copy of the tool, started now.
    void start_download()
    {
        Download download;
        const std::string name = "copy-" + std::to_string(downloads.size() + 1);
        download.install = dir.file(name);
        download.tmp = dir.file(name + "-tmp");
        fs::create_directories(download.tmp);
        fs::permissions(download.tmp, fs::perms::owner_all);
        ASSERT_TRUE(stage->make_installation(QU_INSTALL_DIR, download.install));
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        options.env_overrides = {"TMPDIR=" + download.tmp};
        download.tool =
            testsupport::ChildProcess::start(stage->as_tool({download.install + "/qupdate", "--headless"}), options);
        ASSERT_TRUE(download.tool);
        downloads.push_back(std::move(download));
    }

    std::string partial_file(const Download& download) const
    {
        return download.tmp + "/QXDownload_temp/QXSW_INST.tmp";
    }

    // Waits until every download has `bytes` in its file.
    bool all_under_way(uint64_t bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::all_of(downloads.begin(), downloads.end(),
                            [&](const Download& d) { return file_bytes(partial_file(d)) >= bytes; }))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Every copy ends well with the installer whole and verified: none
    // took a short file for a finished one.
    void expect_every_download_whole()
    {
        const std::string served = testsupport::read_file(installer);
        for (Download& download : downloads) {
            download.statuses = statuses_until(*download.tool, "", 60s);
            download.exit = exit_code(download.tool->wait(20s));
            const std::string log = testsupport::read_file(download.install + "/sys/qupdate.log");
            EXPECT_EQ(download.exit, 0) << download.install << "\n" << log;
            ASSERT_FALSE(download.statuses.empty()) << download.install;
            EXPECT_EQ(download.statuses.back(), kDone) << joined(download.statuses);
            EXPECT_TRUE(found_in_order(log, {kVerified, kStartedInstaller, kEnded})) << log;
            EXPECT_TRUE(testsupport::read_file(download.tmp + "/QXDownload_temp/QXSW_INST.exe") == served)
                << download.install << ": the installer is not whole\n" << log;
        }
    }

    std::string log_of(const Download& download) const
    {
        return testsupport::read_file(download.install + "/sys/qupdate.log");
    }

    // The server carrying the most downloads now.
    size_t busiest_server() const
    {
        size_t busiest = 0;
        for (size_t index = 1; index < stagetest::kFleetSize; ++index)
            if (stage->fleet()->clients_served(index) > stage->fleet()->clients_served(busiest))
                busiest = index;
        return busiest;
    }
};

TEST_P(ToolFleet, DownloadsOnAKilledServerFailAsCutAndTheNextAttemptFinishesThroughAnotherServer)
{
    stage_fleet();
    constexpr int kCopies = 6;
    for (int i = 0; i < kCopies; ++i)
        start_download();
    ASSERT_TRUE(all_under_way(256 * 1024)) << "the downloads never got under way";
    const size_t killed = busiest_server();
    const size_t carried = stage->fleet()->clients_served(killed);
    ASSERT_GT(carried, 0u);
    stage->fleet()->kill(killed);

    expect_every_download_whole();

    // The copies whose relay attempt went through the killed server saw it
    // fail part way; their next attempt asked for the rest only and
    // finished. The others never failed.
    size_t cut = 0;
    for (const Download& download : downloads) {
        const std::vector<std::string> attempts = attempt_end_lines(log_of(download));
        const auto failed = std::find_if(attempts.begin(), attempts.end(), failed_beyond_direct);
        if (failed == attempts.end())
            continue;
        ++cut;
        EXPECT_NE(failed->find("via relay server relay.qupdate-demo.test:"), std::string::npos) << joined(attempts);
        const size_t at = failed->find("received ");
        ASSERT_NE(at, std::string::npos) << *failed;
        const uint64_t kept = std::strtoull(failed->c_str() + at + 9, nullptr, 10);
        EXPECT_GT(kept, 0u) << *failed;
        EXPECT_LT(kept, kInstallerBytes) << *failed;
        ASSERT_NE(failed + 1, attempts.end()) << joined(attempts);
        EXPECT_NE(failed[1].find("resumed from " + std::to_string(kept) + ", "), std::string::npos)
            << joined(attempts);
        EXPECT_NE(failed[1].find("complete (HTTP 206)"), std::string::npos) << joined(attempts);
        EXPECT_EQ(failed + 2, attempts.end()) << joined(attempts);
    }
    EXPECT_EQ(cut, carried) << "downloads the killed server carried: " << carried;
    for (size_t index = 0; index < stagetest::kFleetSize; ++index)
        EXPECT_EQ(stage->fleet()->running(index), index != killed) << index;
}

TEST_P(ToolFleet, ARollingRestartUnderAStreamOfDownloadsFailsNone)
{
    stage_fleet();
    // The servers restart one after the other on a thread of their own
    // (the only one that touches the fleet meanwhile); a new copy of the
    // tool starts every 400 ms for as long as that goes on.
    std::vector<std::string> problems;
    std::atomic<bool> restarting{true};
    std::thread restarts([&] {
        for (size_t index = 0; index < stagetest::kFleetSize && problems.empty(); ++index) {
            std::this_thread::sleep_for(1s);
            std::string error;
            if (!stage->fleet()->stop(index, 30s))
                problems.push_back("relay" + std::to_string(index + 1) + " did not end after SIGTERM");
            else if (!stage->fleet()->restart(index, error))
                problems.push_back(error);
        }
        restarting = false;
    });
    while (restarting) {
        start_download();
        std::this_thread::sleep_for(400ms);
    }
    restarts.join();
    ASSERT_EQ(joined(problems), "");
    start_download();

    expect_every_download_whole();
    // No transfer was cut and, in both forms, no attempt beyond the direct
    // one failed: behind one name the relay attempt goes on to the next
    // address while one server is down.
    for (const Download& download : downloads) {
        const std::vector<std::string> attempts = attempt_end_lines(log_of(download));
        EXPECT_TRUE(std::none_of(attempts.begin(), attempts.end(), failed_beyond_direct)) << joined(attempts);
    }
    for (size_t index = 0; index < stagetest::kFleetSize; ++index)
        EXPECT_TRUE(stage->fleet()->running(index)) << index;
}

INSTANTIATE_TEST_SUITE_P(Forms, ToolFleet, ::testing::Values(Staging::Fleet, Staging::FleetByName),
                         [](const ::testing::TestParamInfo<Staging>& info) {
                             return info.param == Staging::Fleet ? std::string("behind_haproxy")
                                                                 : std::string("behind_one_name");
                         });

} // namespace
