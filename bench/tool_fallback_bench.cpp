// What the network's blocking costs the tool: process start to exit with
// the installer in place and opened, on an open network and on blocked
// ones, in alternating rounds. The open run is the transfer alone (with the
// same start-up and shutdown); the difference is the time spent finding a
// way (goal for the blocked network: under 1 s).
#include "desktop_stage.h"
#include "network_stage.h"
#include "temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stagetest::Staging;

namespace {

// Owns one staged network together with the path of the installation made for it; the stage has to
// stay alive for as long as the tool is run against it.
struct StagedTool {
    std::unique_ptr<stagetest::NetworkStage> stage;
    std::string install;
};

// Takes a copy, so the caller's runs keep their order. The list must not be empty; for an even
// count it gives the upper of the two middle values, so four runs yield the third smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds from the tool's start to its exit; negative when it failed.
double timed_run(const StagedTool& staged, const std::string& download_folder)
{
    // A download left from the run before could shorten this one, so each run begins without the
    // folder.
    fs::remove_all(download_folder);
    testsupport::ChildProcess::Options options;
    options.capture_stdout = true;
    const auto start = std::chrono::steady_clock::now();
    auto tool = testsupport::ChildProcess::start(staged.stage->as_tool({staged.install + "/qupdate", "--headless"}),
                                                 options);
    if (!tool)
        return -1;
    // Draining the output until it ends or stays silent for 30 s keeps the tool from blocking on a
    // full pipe; the wait below then collects its status.
    while (tool->read_line(30s)) {
    }
    std::optional<int> status = tool->wait(30s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    // A count that is no number becomes 0 through atoi and is then raised to 1, so the medians
    // always have a value.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    testsupport::TempDir dir;
    for (const char* folder : {"tmp", "run"})
        ::mkdir(dir.file(folder).c_str(), 0700);
    ::setenv("TMPDIR", dir.file("tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
    sigtest::DesktopStage desktop(dir, QU_OPEN_RECORDER);
    const std::string download_folder = dir.file("tmp") + "/QXDownload_temp";

    // Holds every stage until main ends, so all the networks are up throughout and only the tool's
    // own process is started anew for each run.
    std::map<Staging, StagedTool> tools;
    for (Staging staging : {Staging::Open, Staging::Blocked, Staging::BlockedGreen}) {
        const std::string name = stagetest::staging_name(staging);
        ::mkdir(dir.file(name).c_str(), 0700);
        std::string error;
        StagedTool staged{stagetest::NetworkStage::start(dir.file(name), staging, error), dir.file(name + "-install")};
        // The checks run left to right and stop at the first failure, so the installer is only
        // served, and the installation only made, on a stage that did start.
        if (!staged.stage || !staged.stage->serve_installer(staged.stage->signed_installer()) ||
            !staged.stage->make_installation(QU_INSTALL_DIR, staged.install)) {
            std::fprintf(stderr, "could not stage the %s network: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        tools.emplace(staging, std::move(staged));
    }

    std::map<Staging, std::vector<double>> seconds;
    for (int round = 0; round < rounds; ++round) {
        // One run on each network per round, so that a slow drift of the machine's load falls on
        // all of them alike.
        for (auto& [staging, staged] : tools) {
            double run = timed_run(staged, download_folder);
            if (run < 0) {
                std::fprintf(stderr, "the %s run failed\n", stagetest::staging_name(staging));
                return 1;
            }
            seconds[staging].push_back(run);
        }
    }
    const double open = median(seconds[Staging::Open]);
    std::printf("tool start to exit with the installer opened, median of %d runs:\n", rounds);
    for (auto& [staging, runs] : seconds) {
        const double value = median(runs);
        std::printf("  %-14s %6.3f s", stagetest::staging_name(staging), value);
        if (staging != Staging::Open)
            std::printf("   finding a way: %6.3f s", value - open);
        std::printf("\n");
    }
    // Only the plain blocked network is held against the goal; the other blocked one is just
    // listed above. With medians of 1.9 s blocked and 1.2 s open the cost is 0.7 s. Missing the
    // goal does not change the exit code.
    const double blocked = median(seconds[Staging::Blocked]) - open;
    std::printf("blocked network's cost over the transfer alone: %.3f s (goal < 1 s): %s\n", blocked,
                blocked < 1.0 ? "met" : "NOT met");
    return 0;
}
