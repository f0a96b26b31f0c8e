// Relay servers side by side: the aggregate throughput of many parallel
// downloads direct, through one relay server, and through three behind
// HAProxy (TCP mode, PROXY protocol v2, health checks), alternating in one
// run; then the time to the first byte of a download on each of those ways,
// and what the balancer adds to it.
//
//   fleet_bench [--parallel N] [--size BYTES] [--rounds N] [--samples N]
#include "pattern_source.h"
#include "plain_download.h"
#include "process_readings.h"
#include "relay_fleet.h"
#include "temp_dir.h"
#include "test_certificates.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using relaybench::Socks5Proxy;

// The single server and the fleet are both started with this login, and the SOCKS5 client presents
// the same pair, so the two sides cannot drift apart.
constexpr char kUser[] = "fleet-bench";
constexpr char kPassword[] = "fleet-bench-secret";

// With these defaults one round moves 48 x 256 MiB = 12 GiB over each way.
struct Options {
    size_t parallel = 48;
    uint64_t size = 256ULL << 20;
    int rounds = 3;
    size_t samples = 300;
};

// Takes name and value pairs. A value of 0 is refused, which also catches text that is no number,
// since strtoull gives 0 for it. On an empty result main prints the usage and returns 2.
std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const unsigned long long value = std::strtoull(argv[i + 1], nullptr, 10);
        if (value == 0)
            return std::nullopt;
        if (name == "--parallel")
            options.parallel = value;
        else if (name == "--size")
            options.size = value;
        else if (name == "--rounds")
            options.rounds = static_cast<int>(value);
        else if (name == "--samples")
            options.samples = value;
        else
            return std::nullopt;
    }
    // The program's name plus whole pairs make argc odd. An even argc means a last name without a
    // value, which the loop does not reach: `--rounds` alone gives argc 2 and the loop body never
    // runs.
    if (argc % 2 == 0)
        return std::nullopt;
    return options;
}

// One way to the pattern source, and the processes that carry it: relay
// servers, and a balancer.
struct Way {
    const char* name;
    // Empty for a direct connection.
    std::optional<Socks5Proxy> proxy;
    // The relay servers only. When empty, main prints no CPU figures for them.
    std::vector<pid_t> carriers;
    // Kept out of `carriers` so that its CPU time is reported separately; -1 when the way has no
    // balancer.
    pid_t balancer = -1;
};

// Adds up what the processes have used since they started, so a caller needs one reading before
// and one after the work and takes the difference.
double cpu_of(const std::vector<pid_t>& pids)
{
    double sum = 0;
    for (pid_t pid : pids)
        sum += relaybench::cpu_seconds(pid);
    return sum;
}

struct Round {
    size_t whole = 0;
    double seconds = 0;
    double cpu = 0;
    double balancer_cpu = 0;
    std::string first_error;
};

// Runs one thread per download and takes the CPU readings just outside the timed span. The threads
// work on this function's locals by reference, so they must all be joined before the results are
// read or the function returns.
Round parallel_downloads(const Way& way, uint16_t source_port, const Options& options)
{
    Round round;
    std::atomic<size_t> whole{0};
    // One slot per thread, sized before the first thread starts, so each thread writes its own
    // string without a lock.
    std::vector<std::string> errors(options.parallel);
    const double cpu_before = cpu_of(way.carriers);
    // For a way without a balancer this asks about pid -1; main leaves that figure out.
    const double balancer_before = cpu_of({way.balancer});
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    // `i` is captured by copy because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < options.parallel; ++i)
        threads.emplace_back([&, i] {
            if (relaybench::timed_pattern_download(source_port, way.proxy, options.size, errors[i]))
                ++whole;
        });
    for (std::thread& thread : threads)
        thread.join();
    // Taken after the last join, so the slowest download sets the time of the round.
    round.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    round.cpu = cpu_of(way.carriers) - cpu_before;
    round.balancer_cpu = cpu_of({way.balancer}) - balancer_before;
    round.whole = whole.load();
    // Keeps the error of the lowest thread index, which need not be the one that happened first.
    for (const std::string& error : errors)
        if (!error.empty() && round.first_error.empty())
            round.first_error = error;
    return round;
}

// Connect (and the SOCKS5 login and CONNECT) to the first byte of a
// 1-byte download, in milliseconds; nothing with `error` set.
std::optional<double> first_byte_ms(const Way& way, uint16_t source_port, std::string& error)
{
    const auto started = Clock::now();
    platform::UniqueFd fd = relaybench::open_connection(source_port, way.proxy, error);
    if (!fd)
        return std::nullopt;
    // The source reads the wanted length as 8 big-endian bytes; this is the number 1.
    const char request[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    char byte = 0;
    // A failed send skips the receive. MSG_NOSIGNAL turns a connection closed by the peer into an
    // error here instead of a SIGPIPE that would end the benchmark.
    if (::send(fd.get(), request, sizeof request, MSG_NOSIGNAL) != sizeof request || ::recv(fd.get(), &byte, 1, 0) != 1) {
        error = "no first byte";
        return std::nullopt;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Sorts its own copy and picks the value at index fraction x count, without interpolation: 300
// values at 0.9 give index 270, and 3 values at 0.5 give index 1, the middle one. The cap keeps a
// fraction of 1 inside the range. Needs at least one value, because size() - 1 is unsigned.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: fleet_bench [--parallel N] [--size BYTES] [--rounds N] [--samples N]\n");
        return 2;
    }
    std::string error;
    auto source = relaybench::PatternSource::start(error);
    if (!source) {
        std::printf("FAILED: the pattern source did not start: %s\n", error.c_str());
        return 1;
    }
    // Declared before the fleet, which is given paths inside this folder, so the folder object is
    // destroyed after the fleet object.
    testsupport::TempDir folder;
    auto certificates = testsupport::make_test_certificates(folder.path(), "Fleet Bench CA", {"relay.fleet-bench.test"});
    if (!certificates || ::chmod(certificates->key_file.c_str(), 0600) != 0) {
        std::printf("FAILED: could not make the relay servers' certificate\n");
        return 1;
    }
    const relaytest::RelayDestinations destinations{"", "127.0.0.1/32:" + std::to_string(source->port())};
    // Keeps the single server's connection limit above the number of simultaneous downloads: 48 in
    // parallel give max_connections=112.
    const std::vector<std::string> limits = {"max_connections=" + std::to_string(options->parallel + 64)};
    auto single = relaytest::start_relay_server({kUser, kPassword}, destinations, {}, {}, {}, "127.0.0.1:0", limits);
    if (!single) {
        std::printf("FAILED: the single relay server did not start\n");
        return 1;
    }
    auto fleet = stagetest::RelayFleet::start({stagetest::FleetForm::Balancer, folder.path(), {kUser, kPassword},
                                               destinations, {}, certificates->cert_file, certificates->key_file,
                                               "fleet-bench-kcp-key"},
                                              error);
    if (!fleet) {
        std::printf("FAILED: the fleet did not start: %s\n", error.c_str());
        return 1;
    }
    std::vector<pid_t> fleet_pids;
    for (size_t index = 0; index < stagetest::kFleetSize; ++index)
        fleet_pids.push_back(fleet->server_pid(index));
    // The order matters: the last lines of main subtract the figures of index 1 from those of
    // index 2 to get the balancer's share.
    const std::vector<Way> ways = {
        {"direct", std::nullopt, {}},
        {"one relay server", Socks5Proxy{single->port, kUser, kPassword}, {single->process.pid()}},
        {"3 behind HAProxy", Socks5Proxy{fleet->port(), kUser, kPassword, stagetest::kBalancerAddress}, fleet_pids,
         fleet->balancer_pid()},
    };

    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("== %zu parallel downloads of %llu MiB each, %d rounds, alternating (%ld cores; each relay server "
                "runs one event loop per core)\n",
                options->parallel, static_cast<unsigned long long>(options->size >> 20), options->rounds, cores);
    int exit_code = 0;
    std::vector<std::vector<double>> rates(ways.size());
    for (int round = 1; round <= options->rounds; ++round) {
        // Every way runs once per round, so a slow change in the machine's load touches all of
        // them and not just one.
        for (size_t w = 0; w < ways.size(); ++w) {
            const Round result = parallel_downloads(ways[w], source->port(), *options);
            // Counts the bytes of whole downloads only, though the time and CPU readings include
            // failed ones. With 48 whole downloads of 256 MiB this is 12288 MiB; in 10 s that
            // makes 1228.8 MiB/s, and 6 s of CPU would be 6 x 1024 / 12288 = 0.5 s per GiB.
            const double mib = static_cast<double>(options->size) * static_cast<double>(result.whole) / 1048576.0;
            rates[w].push_back(mib / result.seconds);
            std::printf("round %d %-17s %zu of %zu whole in %.2f s: %8.1f MiB/s in all", round, ways[w].name,
                        result.whole, options->parallel, result.seconds, mib / result.seconds);
            if (!ways[w].carriers.empty())
                std::printf("; relay CPU %.2f s (%.2f s per GiB)", result.cpu, mib > 0 ? result.cpu * 1024 / mib : 0);
            if (ways[w].balancer > 0)
                std::printf(", HAProxy CPU %.2f s (%.2f s per GiB)", result.balancer_cpu,
                            mib > 0 ? result.balancer_cpu * 1024 / mib : 0);
            std::printf("\n");
            // An incomplete round marks the run as failed, but the remaining rounds still run and
            // its rate stays in the median.
            if (result.whole != options->parallel) {
                std::printf("FAILED: %zu downloads did not arrive whole: %s\n", options->parallel - result.whole,
                            result.first_error.c_str());
                exit_code = 1;
            }
            std::fflush(stdout);
        }
    }
    for (size_t w = 0; w < ways.size(); ++w)
        std::printf("%-17s median %8.1f MiB/s in all\n", ways[w].name, percentile(rates[w], 0.5));
    // Read before the first-byte measurement starts, so those connections are not in the counts.
    std::printf("clients per server behind HAProxy:");
    for (size_t index = 0; index < stagetest::kFleetSize; ++index)
        std::printf(" %zu", fleet->clients_served(index));
    std::printf("\n");

    std::printf("== time to first byte, %zu downloads one after another on each way, interleaved\n",
                options->samples);
    std::vector<std::vector<double>> first_bytes(ways.size());
    for (size_t sample = 0; sample < options->samples; ++sample) {
        for (size_t w = 0; w < ways.size(); ++w) {
            std::optional<double> ms = first_byte_ms(ways[w], source->port(), error);
            // Unlike an incomplete round, one failure here ends the benchmark at once.
            if (!ms) {
                std::printf("FAILED: first byte %s: %s\n", ways[w].name, error.c_str());
                return 1;
            }
            first_bytes[w].push_back(*ms);
        }
    }
    for (size_t w = 0; w < ways.size(); ++w)
        std::printf("%-17s median %.3f ms, 90th percentile %.3f ms\n", ways[w].name,
                    percentile(first_bytes[w], 0.5), percentile(first_bytes[w], 0.9));
    // The difference of two medians, not the median of paired differences: 0.9 ms and 0.6 ms would
    // print 0.300. Noise can make it negative.
    std::printf("the balancer adds %.3f ms (median) to the first byte through one relay server\n",
                percentile(first_bytes[2], 0.5) - percentile(first_bytes[1], 0.5));
    return exit_code;
}
