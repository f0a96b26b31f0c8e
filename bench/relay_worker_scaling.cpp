// Aggregate throughput of parallel downloads through the relay server with
// one event loop and with one per core (its `workers` setting).
#include "child_process.h"
#include "pattern_source.h"
#include "plain_download.h"
#include "process_readings.h"
#include "relay_server_bench.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace relaybench {
namespace {

using Clock = std::chrono::steady_clock;

struct Aggregate {
    size_t whole = 0;
    double seconds = 0;
    double relay_cpu = 0;
    long relay_threads = -1;
    std::string first_error;
};

// Runs `count` downloads of `size` bytes at once, one thread each, and measures them as a whole.
// It returns only after each thread is joined, so the references they hold to `errors` and `whole`
// stay valid.
Aggregate parallel_downloads(const BenchRelay& relay, uint16_t source_port, size_t count, uint64_t size)
{
    Aggregate aggregate;
    std::atomic<size_t> whole{0};
    // Sized up front, with one slot per thread: no lock is needed and no slot moves while the
    // threads write.
    std::vector<std::string> errors(count);
    const double cpu_before = cpu_seconds(relay.pid());
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            if (timed_pattern_download(source_port, bench_relay_proxy(relay.port()), size, errors[i]))
                ++whole;
        });
    }
    // Taken while the downloads run, when every event loop has work.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    aggregate.relay_threads = thread_count(relay.pid());
    for (std::thread& thread : threads)
        thread.join();
    // Wall time from before the first thread to the last join, so the slowest download sets it.
    // The 200 ms pause lies inside it, which makes that the least it can read.
    aggregate.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    aggregate.relay_cpu = cpu_seconds(relay.pid()) - cpu_before;
    aggregate.whole = whole.load();
    // The lowest index wins, not the earliest failure.
    for (const std::string& error : errors) {
        if (!error.empty()) {
            aggregate.first_error = error;
            break;
        }
    }
    return aggregate;
}

} // namespace

int measure_worker_scaling(const BenchOptions& options)
{
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    std::printf("== %zu parallel plain downloads of %llu MiB through qupdate-relay, workers=1 and workers=%ld\n",
                options.parallel, static_cast<unsigned long long>(options.parallel_size >> 20), cores);
    std::string error;
    auto source = PatternSource::start(error);
    if (!source) {
        std::printf("FAILED: the pattern source did not start: %s\n", error.c_str());
        return 1;
    }
    int exit_code = 0;
    // 1L gives both values the type long, which the braced list needs. With one core the two runs
    // use the same setting.
    for (long workers : {1L, cores}) {
        std::string log;
        // A fresh relay for each worker count, gone at the end of the loop body. With 32 downloads
        // max_connections is 96, leaving 64 to spare.
        auto relay = start_bench_relay(loopback_networks({source->port()}),
                                       {"workers=" + std::to_string(workers),
                                        "max_connections=" + std::to_string(options.parallel + 64)},
                                       log);
        if (!relay) {
            std::printf("FAILED: qupdate-relay did not start with workers=%ld. Its log:\n%s\n", workers, log.c_str());
            return 1;
        }
        const Aggregate aggregate = parallel_downloads(*relay, source->port(), options.parallel, options.parallel_size);
        // Bytes of failed downloads are left out: 32 whole ones of 64 MiB make 2048 MiB, which in
        // 4 s is 512 MiB/s, and 1 s of relay CPU is then 0.5 s per GiB.
        const double mib = static_cast<double>(options.parallel_size) * static_cast<double>(aggregate.whole) /
                           (1024.0 * 1024.0);
        std::printf("workers=%-3ld %zu of %zu whole in %.2f s: %8.1f MiB/s in all; relay CPU %.2f s (%.3f s per GiB); "
                    "relay threads %ld\n",
                    workers, aggregate.whole, options.parallel, aggregate.seconds,
                    aggregate.seconds > 0 ? mib / aggregate.seconds : 0, aggregate.relay_cpu,
                    mib > 0 ? aggregate.relay_cpu / (mib / 1024.0) : 0, aggregate.relay_threads);
        // A shortfall makes the result 1, but the next worker count still runs; a relay that does
        // not start ends the measurement at once.
        if (aggregate.whole != options.parallel) {
            std::printf("FAILED: %zu downloads did not arrive whole: %s\n", options.parallel - aggregate.whole,
                        aggregate.first_error.c_str());
            exit_code = 1;
        }
        std::fflush(stdout);
    }
    return exit_code;
}

} // namespace relaybench
