// What the network's blocking costs the tool: process start to exit with
// the installer in place and opened, on an open network and on blocked
// ones, in alternating rounds. The open run is the transfer alone (with the
// same start-up and shutdown); the difference is the time spent finding a
// way (goal for the blocked network: under 1 s). Where the firewall drops
// instead of refusing, the time from the job's start to the first byte of
// the route that carried the download (from the support log) is the figure
// (goals: 3 s through the green channel, 4 s through the enhanced one; a
// direct route that comes up after 2.5 s still carries it).
#include "desktop_stage.h"
#include "network_stage.h"
#include "temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// What the support log said of the route that carried a run's download.
struct Carrier {
    std::string route;            // "green channel 127.0.0.1:40001", ...
    double first_byte_s = -1;     // after the job's start
};

constexpr char kCarries[] = " carries the download: first byte ";

Carrier carrier_of(const std::string& log_path)
{
    std::ifstream log(log_path);
    std::string line;
    Carrier carrier;
    while (std::getline(log, line)) {
        const size_t at = line.find(kCarries);
        const size_t via = line.find(" via ");
        if (at == std::string::npos || via == std::string::npos || via > at)
            continue;
        carrier.route = line.substr(via + 5, at - via - 5);
        carrier.first_byte_s = std::atof(line.c_str() + at + sizeof kCarries - 1);
    }
    return carrier;
}

// The route's kind: its text up to the address.
std::string kind_of(const std::string& route)
{
    for (const char* kind : {"direct", "relay server", "user's proxy", "green channel", "enhanced channel"})
        if (route.rfind(kind, 0) == 0)
            return kind;
    return route.empty() ? "?" : route;
}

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
    fs::remove_all(download_folder);
    fs::remove(staged.install + "/sys/qupdate.log");
    testsupport::ChildProcess::Options options;
    options.capture_stdout = true;
    const auto start = std::chrono::steady_clock::now();
    auto tool = testsupport::ChildProcess::start(staged.stage->as_tool({staged.install + "/qupdate", "--headless"}),
                                                 options);
    if (!tool)
        return -1;
    while (tool->read_line(30s)) {
    }
    std::optional<int> status = tool->wait(30s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    testsupport::TempDir dir;
    for (const char* folder : {"tmp", "run"})
        ::mkdir(dir.file(folder).c_str(), 0700);
    ::setenv("TMPDIR", dir.file("tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
    sigtest::DesktopStage desktop(dir, QU_OPEN_RECORDER);
    const std::string download_folder = dir.file("tmp") + "/QXDownload_temp";

    std::map<Staging, StagedTool> tools;
    for (Staging staging : {Staging::Open, Staging::Blocked, Staging::BlockedGreen, Staging::Dropped,
                            Staging::DroppedGreen, Staging::DroppedProxy, Staging::SlowDirect}) {
        const std::string name = stagetest::staging_name(staging);
        ::mkdir(dir.file(name).c_str(), 0700);
        std::string error;
        StagedTool staged{stagetest::NetworkStage::start(dir.file(name), staging, error), dir.file(name + "-install")};
        if (!staged.stage || !staged.stage->serve_installer(staged.stage->signed_installer()) ||
            !staged.stage->make_installation(QU_INSTALL_DIR, staged.install)) {
            std::fprintf(stderr, "could not stage the %s network: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        tools.emplace(staging, std::move(staged));
    }

    std::map<Staging, std::vector<double>> seconds;
    std::map<Staging, std::vector<double>> first_byte;
    std::map<Staging, std::map<std::string, int>> carried_by;
    for (int round = 0; round < rounds; ++round) {
        for (auto& [staging, staged] : tools) {
            double run = timed_run(staged, download_folder);
            if (run < 0) {
                std::fprintf(stderr, "the %s run failed\n", stagetest::staging_name(staging));
                return 1;
            }
            seconds[staging].push_back(run);
            const Carrier carrier = carrier_of(staged.install + "/sys/qupdate.log");
            first_byte[staging].push_back(carrier.first_byte_s);
            ++carried_by[staging][kind_of(carrier.route)];
        }
    }
    const double open = median(seconds[Staging::Open]);
    std::printf("tool start to exit with the installer opened, median of %d runs:\n", rounds);
    for (auto& [staging, runs] : seconds) {
        const double value = median(runs);
        std::printf("  %-14s %6.3f s", stagetest::staging_name(staging), value);
        if (staging != Staging::Open)
            std::printf("   finding a way: %6.3f s", value - open);
        std::printf("   first byte after the job's start: %6.3f s   carried by:", median(first_byte[staging]));
        for (const auto& [kind, count] : carried_by[staging])
            std::printf(" %s (%d)", kind.c_str(), count);
        std::printf("\n");
    }
    const double blocked = median(seconds[Staging::Blocked]) - open;
    std::printf("blocked network's cost over the transfer alone: %.3f s (goal < 1 s): %s\n", blocked,
                blocked < 1.0 ? "met" : "NOT met");
    struct Goal {
        Staging staging;
        const char* route;
        double seconds;
    };
    for (const Goal& goal : {Goal{Staging::Dropped, "green channel", 3.0}, Goal{Staging::DroppedGreen, "enhanced channel", 4.0},
                             Goal{Staging::DroppedProxy, "enhanced channel", 4.0}, Goal{Staging::SlowDirect, "direct", 3.0}}) {
        const double value = median(first_byte[goal.staging]);
        const bool by_route = carried_by[goal.staging][goal.route] == rounds;
        std::printf("%s: carried by the %s within %.0f s of the job's start (median %.3f s): %s\n",
                    stagetest::staging_name(goal.staging), goal.route, goal.seconds, value,
                    by_route && value >= 0 && value < goal.seconds ? "met" : "NOT met");
    }
    return 0;
}
