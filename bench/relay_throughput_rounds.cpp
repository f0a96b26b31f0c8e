// Throughput of one download direct, through qupdate-relay and through
// danted, the paths alternating round by round so all see the same machine
// state; the tool's HTTPS download and plain TCP bytes, each on its own.
#include "download/http_download.h"
#include "pattern_source.h"
#include "plain_download.h"
#include "process_readings.h"
#include "proxy_peers.h"
#include "relay_server_bench.h"
#include "test_http_server.h"
#include "util/encoding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace relaybench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;
constexpr double kGoalOfDirect = 0.95;
constexpr double kGoalOfDante = 1.0;
constexpr double kGoalCpuPerGiB = 0.25;

// One route to the same bytes. Its position in measure_throughput's `paths` is its identity:
// Kind's vectors, print_kind and relay_cpu_on all index by it.
struct Path {
    const char* name;
    std::optional<Socks5Proxy> proxy;
};

struct Kind {
    const char* name;
    // One download over `path`: its seconds, or nothing with `error` set.
    std::function<std::optional<double>(const Path& path, std::string& error)> download;
    // Successful rounds only, so the lists of two paths can differ in length.
    std::vector<std::vector<double>> seconds;  // per path
    std::vector<double> cpu;                   // per path: the relay's CPU seconds in these downloads
};

// Sorts its own copy, so the caller's rounds keep their order. With an even count it takes the
// upper middle: {1, 2, 3, 4} gives 3. No values give 0, which print_kind reads as a path without a
// successful round.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::wstring wide(const std::string& text)
{
    return util::utf8_to_wide(util::Utf8String(text.data(), text.size()));
}

// -1 keeps a file that stat cannot find apart from an empty one, which gives 0.
long long file_size(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

std::optional<double> https_download(const std::string& url, const std::string& target,
                                     const std::optional<Socks5Proxy>& via, uint64_t expected, std::string& error)
{
    std::optional<ProxyInfo> proxy;
    if (via) {
        proxy.emplace();
        proxy->type = ProxyInfo::kSocks5;
        proxy->enabled = true;
        proxy->address = "127.0.0.1";
        proxy->port = via->port;
        proxy->user.assign(via->user.data(), via->user.size());
        proxy->password.assign(via->password.data(), via->password.size());
    }
    std::wstring failure;
    const auto started = std::chrono::steady_clock::now();
    const bool ok = util::http_download(wide(target), wide(url), failure, proxy);
    // The clock stops before the size check and the unlink, so neither counts as transfer time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long long size = file_size(target);
    ::unlink(target.c_str());
    // A download reported as good still fails when the size on disk differs; the size found is
    // then the reason given instead of `failure`.
    if (!ok || size != static_cast<long long>(expected)) {
        const util::Utf8String reason = util::wide_to_utf8(failure);
        error = ok ? "file of " + std::to_string(size) + " bytes" : std::string(reason.data(), reason.size());
        return std::nullopt;
    }
    return seconds;
}

// Median rates of one kind, its ratios and their goals. False when a path
// has no successful round.
bool print_kind(const Kind& kind, const std::vector<Path>& paths, double mib)
{
    std::vector<double> rate(paths.size(), 0);
    bool whole = true;
    for (size_t p = 0; p < paths.size(); ++p) {
        const double seconds = median(kind.seconds[p]);
        // A path without rounds gets rate 0 rather than a division by zero. Example: 1024 MiB at a
        // median of 2 s is 512 MiB/s.
        rate[p] = seconds > 0 ? mib / seconds : 0;
        whole &= seconds > 0;
        std::printf("%-6s %-14s median %7.3f s %8.1f MiB/s (%zu rounds)\n", kind.name, paths[p].name, seconds,
                    rate[p], kind.seconds[p].size());
    }
    // Relies on the order direct, relay, danted. Rates of 1000, 960 and 900 MiB/s give 0.960 of
    // direct and 1.067 of danted, both goals met. A missed goal is only printed and leaves the
    // return value alone.
    const double of_direct = rate[0] > 0 ? rate[1] / rate[0] : 0;
    const double of_dante = rate[2] > 0 ? rate[1] / rate[2] : 0;
    std::printf("%-6s relay/direct %.3f (goal >= %.2f: %s)\n", kind.name, of_direct, kGoalOfDirect,
                goal_word(of_direct >= kGoalOfDirect));
    std::printf("%-6s relay/dante  %.3f (goal >= %.2f: %s)\n", kind.name, of_dante, kGoalOfDante,
                goal_word(of_dante >= kGoalOfDante));
    return whole;
}

} // namespace

// Starts the sources and both relays, runs each kind over each path in every round, then prints
// the medians and the CPU cost. Returns 1 when something does not start, a download fails or a
// path ends without a successful round.
int measure_throughput(const BenchOptions& options, const testsupport::TempDir& folder,
                       const testsupport::TestCertificates& certificates)
{
    std::string error;
    auto server = testsupport::TestHttpServer::start(&certificates);
    auto source = PatternSource::start(error);
    auto dante = testsupport::start_dante(folder.path());
    std::string log;
    // The relay comes after both sources because its allowed networks name their ports, which are
    // known only once they have started.
    auto relay = server && source ? start_bench_relay(loopback_networks({server->port(), source->port()}), {}, log)
                                  : std::nullopt;
    if (!server || !source || !dante || !relay) {
        std::printf("throughput: could not start %s %s\n",
                    !server ? "the HTTPS test server" : !source ? "the pattern source" : !dante ? "danted" : "qupdate-relay",
                    !source ? error.c_str() : log.c_str());
        return 1;
    }
    const std::vector<Path> paths = {
        {"direct", std::nullopt},
        {"qupdate-relay", bench_relay_proxy(relay->port())},
        {"danted", Socks5Proxy{dante->port, {}, {}}},
    };
    const std::string url = server->url("/large/" + std::to_string(options.size));
    const std::string target = folder.file("download.bin");
    // The lambdas hold references to locals of this function, so `kinds` must not outlive them.
    std::vector<Kind> kinds = {
        {"https",
         [&](const Path& path, std::string& why) { return https_download(url, target, path.proxy, options.size, why); },
         {},
         {}},
        {"plain",
         [&](const Path& path, std::string& why) {
             return timed_pattern_download(source->port(), path.proxy, options.size, why);
         },
         {},
         {}},
    };
    for (Kind& kind : kinds) {
        kind.seconds.resize(paths.size());
        kind.cpu.resize(paths.size());
    }
    // The CPU time of the relay on a path (danted hands clients to child
    // processes: all of them count).
    auto relay_cpu_on = [&](size_t path) {
        // The direct path has no relay process, so both its readings are 0 and so is their
        // difference.
        return path == 1 ? cpu_seconds(relay->pid())
               : path == 2 ? process_tree_cpu_seconds(dante->process.pid())
                           : 0.0;
    };

    const double mib = static_cast<double>(options.size) / kMiB;
    std::printf("== throughput: one download of %.0f MiB per path, %d rounds, paths alternating\n", mib,
                options.rounds);
    std::printf("   https: util::http_download from the local HTTPS test server; plain: TCP bytes from a local source\n");
    std::printf("   machine: %ld cores, load averages %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), load_averages().c_str());
    int exit_code = 0;
    for (int round = 1; round <= options.rounds; ++round) {
        for (Kind& kind : kinds) {
            for (size_t p = 0; p < paths.size(); ++p) {
                std::string why;
                const double cpu_before = relay_cpu_on(p);
                const std::optional<double> seconds = kind.download(paths[p], why);
                // Only the difference between the two readings is charged to this download, not
                // what the relay used before it.
                kind.cpu[p] += relay_cpu_on(p) - cpu_before;
                // A failure sets the exit code, but the other paths and rounds still run. Nothing
                // is added to `seconds`, so the medians come from good downloads alone.
                if (!seconds) {
                    std::printf("  round %d %-6s %-14s FAILED: %s\n", round, kind.name, paths[p].name, why.c_str());
                    exit_code = 1;
                    continue;
                }
                kind.seconds[p].push_back(*seconds);
                std::printf("  round %d %-6s %-14s %7.3f s %8.1f MiB/s\n", round, kind.name, paths[p].name, *seconds,
                            mib / *seconds);
                std::fflush(stdout);
            }
        }
    }
    for (const Kind& kind : kinds) {
        if (!print_kind(kind, paths, mib))
            exit_code = 1;
    }
    // Each relay carried one download of each kind per successful round.
    for (size_t p = 1; p < paths.size(); ++p) {
        double cpu = 0;
        size_t downloads = 0;
        std::string by_kind;
        for (const Kind& kind : kinds) {
            cpu += kind.cpu[p];
            downloads += kind.seconds[p].size();
            // Only successful rounds count as bytes: 5 rounds of 1 GiB make 5 GiB, and with none
            // the figure is printed as 0.
            const double gib = static_cast<double>(options.size) * static_cast<double>(kind.seconds[p].size()) / kGiB;
            char text[64];
            std::snprintf(text, sizeof text, ", %s %.3f s", kind.name, gib > 0 ? kind.cpu[p] / gib : 0);
            by_kind += text;
        }
        const double gib = static_cast<double>(options.size) * static_cast<double>(downloads) / kGiB;
        // Over both kinds together: 2.0 s of CPU for 10 GiB gives 0.200 s per GiB, within the goal
        // of 0.25.
        const double per_gib = gib > 0 ? cpu / gib : 0;
        std::printf("CPU per GiB relayed: %-14s %.3f s (%.2f s for %.1f GiB%s; ", paths[p].name, per_gib, cpu, gib,
                    by_kind.c_str());
        if (p == 1)
            std::printf("goal <= %.2f: %s)\n", kGoalCpuPerGiB, goal_word(per_gib <= kGoalCpuPerGiB));
        else
            std::printf("all its processes; no goal)\n");
    }
    std::fflush(stdout);
    return exit_code;
}

} // namespace relaybench
