// Many connections held at once through the relay server, each fed a
// little every half second: all must be established and stay correct for
// the whole hold. With what they cost: the relay's resident memory, its
// pipes, and the kernel's memory as a whole.
#include "pattern_source.h"
#include "plain_download.h"
#include "process_readings.h"
#include "relay_load_clients.h"
#include "relay_server_bench.h"
#include "slow_pattern_source.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace relaybench {
namespace {

using namespace std::chrono_literals;

constexpr size_t kChunk = 1024;
constexpr auto kInterval = 500ms;
// Each relayed connection holds two sockets; pipes are lent only to
// transfers under way (each loop keeps up to 32 spare, two ends each).
constexpr size_t kRelayDescriptorsPerConnection = 2;
// Used both ways, so a limit worked out from a count gives that count back: 1000 connections ask
// for 1000 * 2 + 256 = 2256 descriptors, and (2256 - 256) / 2 is 1000 again.
constexpr size_t kRelaySpareDescriptors = 256;
// The bench holds each connection's client and source ends.
constexpr size_t kBenchDescriptorsPerConnection = 2;
constexpr size_t kBenchSpareDescriptors = 128;
constexpr size_t kMaxConnectionsSetting = 100000;
// Goes into the load plan and into this thread's own wait for the hold to begin, so the two
// deadlines move together.
constexpr auto kConnectTime = 60s;
constexpr auto kMargin = 15s;
// One download through the relay while it holds the others.
constexpr uint64_t kBusyDownloadBytes = 256ULL << 20;

// One snapshot of memory and pipes. Two are taken, before the clients start and halfway through
// the hold, and the memory figures count only as the difference between them.
struct Readings {
    long relay_rss_kib = -1;
    long bench_rss_kib = -1;
    long long machine_kib = -1;
    long long slab_kib = -1;
    long long tcp_kib = -1;
    PipeReading pipes;
};

Readings take_readings(pid_t relay)
{
    Readings readings;
    readings.relay_rss_kib = rss_kib(relay);
    readings.bench_rss_kib = rss_kib(::getpid());
    readings.machine_kib = machine_memory_in_use_kib();
    readings.slab_kib = meminfo_kib("Slab:");
    readings.tcp_kib = tcp_buffer_kib();
    readings.pipes = read_pipes(relay);
    return readings;
}

// The local ports connect() may pick from.
size_t ephemeral_ports()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    size_t low = 0, high = 0;
    // Both ends of the range count: 32768 to 60999 gives 28232 ports. An unreadable or reversed
    // range gives 0, which connections_possible takes as no known bound.
    return range >> low >> high && high >= low ? high - low + 1 : 0;
}

// What the machine lets this run hold: `wanted`, or less with the reason.
size_t connections_possible(size_t wanted, std::string& why)
{
    size_t possible = wanted;
    // Only a strictly lower bound replaces the present one, so `why` ends up naming the tightest
    // limit, and stays untouched when `wanted` fits under all of them. With 50000 wanted, 28232
    // ports lower it to 28168, and the relay setting's 99936 then changes nothing.
    auto cap = [&](size_t most, const std::string& reason) {
        if (most < possible) {
            possible = most;
            why = reason;
        }
    };
    const long long nr_open = read_number_file("/proc/sys/fs/nr_open");
    // The kernel lets no process raise its descriptor limit past fs.nr_open. At 1048576 that
    // allows (1048576 - 256) / 2 = 524160 connections.
    if (nr_open > 0)
        cap((static_cast<size_t>(nr_open) - kRelaySpareDescriptors) / kRelayDescriptorsPerConnection,
            "fs.nr_open " + std::to_string(nr_open) + " bounds the relay's descriptors");
    // Clients reach the relay, and the relay the source, from 127.0.0.1:
    // one local port each per destination.
    const size_t ports = ephemeral_ports();
    if (ports > 0)
        cap(ports - 64, "net.ipv4.ip_local_port_range offers " + std::to_string(ports) + " local ports");
    // The relay is started with max_connections = count + 64, so the count has to stop 64 short
    // for that sum to remain within the setting's range.
    cap(kMaxConnectionsSetting - 64, "the relay's max_connections goes up to 100000");
    return possible;
}

// Raises this process's descriptor limit to `wanted`, or as far as the
// hard limit goes when the kernel refuses more (raising the hard limit
// takes CAP_SYS_RESOURCE). False, with `why` set, when it stays short.
bool raise_own_descriptor_limit(size_t wanted, rlim_t& now, std::string& why)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        // The hard limit is kept when it is already higher, since lowering it could not be undone
        // without privilege. For 20128 wanted, a hard limit of 1048576 stays and only the soft one
        // rises; a hard limit of 4096 has to rise too, which the kernel may refuse.
        const rlimit raised{wanted, std::max<rlim_t>(wanted, limit.rlim_max)};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        } else {
            // The error text is taken before the calls below, which may overwrite errno.
            why = std::string("setrlimit: ") + std::strerror(errno);
            // Second best: the soft limit goes up to the present hard limit, which needs no
            // privilege. Reading the limit back afterwards makes `now` what the kernel really
            // grants, and the caller computes its smaller count from that.
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::getrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    now = limit.rlim_cur;
    return limit.rlim_cur >= wanted;
}

// Raises the relay's descriptor limit from outside, as an administrator
// would with prlimit. False, with `why` set, when it stays short.
bool raise_relay_descriptor_limit(pid_t relay, size_t wanted, rlim_t& now, std::string& why)
{
    const long long current = descriptor_limit(relay);
    // A limit that could not be read counts as 0, so the prlimit call below is still tried. If
    // that fails too, `now` stays at this value and the caller derives its count from it, down to
    // 0 connections.
    now = current > 0 ? static_cast<rlim_t>(current) : 0;
    if (now >= wanted)
        return true;
    const rlimit raised{wanted, wanted};
    if (::prlimit(relay, RLIMIT_NOFILE, &raised, nullptr) != 0) {
        why = std::string("prlimit: ") + std::strerror(errno);
        return false;
    }
    now = wanted;
    return true;
}

// Amounts may be negative, as memory can shrink between the readings. A count of 0, when no
// connection survived, gives 0 instead of a division by zero.
double per(long long amount, size_t count)
{
    return count > 0 ? static_cast<double>(amount) / static_cast<double>(count) : 0;
}

// `held` is the number of connections that lasted to the end of the hold, and every figure per
// connection is divided by it. The pipe figures come from the loaded reading alone, without
// subtracting the idle one.
void print_readings(const Readings& idle, const Readings& loaded, size_t held)
{
    const long relay_delta = loaded.relay_rss_kib - idle.relay_rss_kib;
    const long bench_delta = loaded.bench_rss_kib - idle.bench_rss_kib;
    std::printf("relay RSS: idle %ld KiB, with %zu connections %ld KiB: %+.2f KiB per connection\n",
                idle.relay_rss_kib, held, loaded.relay_rss_kib, per(relay_delta, held));
    const PipeReading& pipes = loaded.pipes;
    std::printf("relay pipes: %zu (%.2f per connection), capacity %zu KiB in all = %.2f KiB per connection; "
                "%zu of one or two pages; %zu bytes in them = %.2f bytes per connection%s\n",
                pipes.pipes, per(static_cast<long long>(pipes.pipes), held), pipes.capacity_bytes / 1024,
                per(static_cast<long long>(pipes.capacity_bytes) / 1024, held), pipes.small_pipes, pipes.queued_bytes,
                per(static_cast<long long>(pipes.queued_bytes), held),
                pipes.unreadable ? (" (" + std::to_string(pipes.unreadable) + " could not be asked)").c_str() : "");
    const long page = ::sysconf(_SC_PAGESIZE);
    const long long soft = read_number_file("/proc/sys/fs/pipe-user-pages-soft");
    // The kernel counts this limit in pages, so the capacity is converted: with 4096-byte pages, a
    // pipe of 65536 bytes counts as 16, and a limit of 16384 pages is 64 MiB.
    const long long relay_pages = static_cast<long long>(pipes.capacity_bytes) / page;
    if (soft > 0)
        std::printf("fs.pipe-user-pages-soft: %lld pages (%lld MiB) per user; the relay's pipes hold %lld pages: "
                    "%s; %zu of its pipes were cut to one or two pages\n",
                    soft, soft * page / (1024 * 1024), relay_pages,
                    relay_pages > soft ? "past it" : "within it", pipes.small_pipes);
    else
        std::printf("fs.pipe-user-pages-soft: 0 (no soft limit)\n");
    const long long machine_delta = loaded.machine_kib - idle.machine_kib;
    // What is left of the machine's growth once both processes' own growth is taken off: 500000
    // KiB less 40000 and 20000 leaves 440000, or 44 KiB each for 10000 connections. It turns
    // negative when other processes free more than the kernel took.
    const long long kernel = machine_delta - relay_delta - bench_delta;
    std::printf("kernel memory: %+lld KiB = %+.2f KiB per connection (MemTotal-MemAvailable %+lld KiB, less the "
                "RSS growth of the relay %+ld KiB and of the bench %+ld KiB; other processes of the machine count "
                "too)\n",
                kernel, per(kernel, held), machine_delta, relay_delta, bench_delta);
    const long long slab = loaded.slab_kib - idle.slab_kib;
    const long long tcp = loaded.tcp_kib - idle.tcp_kib;
    // A second view of the remainder above, from the kernel's own counters. The bytes queued in
    // pipes are rounded up to whole KiB, so a single byte shows as 1.
    std::printf("kernel memory, counted by kind: slab %+lld KiB = %+.2f KiB per connection; TCP buffers %+lld KiB = "
                "%+.2f KiB per connection; pipe buffers %zu KiB in use\n",
                slab, per(slab, held), tcp, per(tcp, held), (loaded.pipes.queued_bytes + 1023) / 1024);
}

} // namespace

// Fixes the number of connections first, in steps that can only lower it, then starts sources and
// relay, reads the idle state, starts the clients and reads again under load. Returns 0 only when
// every connection the machine allows was held and the extra download succeeded; a count lowered
// by the machine's limits is reported but does not fail the run.
int measure_connection_hold(const BenchOptions& options)
{
    std::string why_fewer;
    size_t count = connections_possible(options.connections, why_fewer);
    std::printf("== %zu connections held at once for %d s through qupdate-relay, each fed %zu bytes every %lld ms\n",
                options.connections, options.hold_seconds, kChunk, static_cast<long long>(kInterval.count()));
    std::printf("machine: %ld cores, load averages %s\n", ::sysconf(_SC_NPROCESSORS_ONLN), load_averages().c_str());
    rlim_t bench_limit = 0;
    std::string why;
    // 10000 connections ask for 20128 descriptors. If the limit stays at 4096, (4096 - 128) / 2 =
    // 1984 remain. A limit of 128 or less gives 0, since the unsigned subtraction would otherwise
    // wrap round to a huge count.
    if (!raise_own_descriptor_limit(count * kBenchDescriptorsPerConnection + kBenchSpareDescriptors, bench_limit, why)) {
        count = std::min(count, bench_limit > kBenchSpareDescriptors
                                    ? (static_cast<size_t>(bench_limit) - kBenchSpareDescriptors) /
                                          kBenchDescriptorsPerConnection
                                    : 0);
        why_fewer = "this process may open " + std::to_string(bench_limit) + " descriptors (" + why + ")";
    }
    std::string error;
    auto source = SlowPatternSource::start(kChunk, kInterval, error);
    if (!source) {
        std::printf("FAILED: the slow source did not start: %s\n", error.c_str());
        return 1;
    }
    auto fast_source = PatternSource::start(error);
    if (!fast_source) {
        std::printf("FAILED: the pattern source did not start: %s\n", error.c_str());
        return 1;
    }
    // Both source ports must be among the allowed networks, as the held connections go to one and
    // the extra download to the other. The 64 connections above the count leave that download room
    // while all the others are open.
    auto relay = start_bench_relay(loopback_networks({source->port(), fast_source->port()}),
                                   {"max_connections=" + std::to_string(count + 64)}, error);
    if (!relay) {
        std::printf("FAILED: qupdate-relay did not start: %s\n", error.c_str());
        return 1;
    }
    rlim_t relay_limit = 0;
    // This needs the relay's pid, so it comes after the start, yet before any client connects. It
    // may lower the count a last time, so the plan and the checks further down use the count as it
    // stands after this step.
    if (!raise_relay_descriptor_limit(relay->pid(), count * kRelayDescriptorsPerConnection + kRelaySpareDescriptors,
                                      relay_limit, why)) {
        count = std::min(count, relay_limit > kRelaySpareDescriptors
                                    ? (static_cast<size_t>(relay_limit) - kRelaySpareDescriptors) /
                                          kRelayDescriptorsPerConnection
                                    : 0);
        why_fewer = "the relay may open " + std::to_string(relay_limit) + " descriptors, " +
                    std::to_string(kRelayDescriptorsPerConnection) + " per connection, and cannot be given more (" +
                    why + ")";
    }
    std::printf("descriptor limits: relay %llu, bench %llu; local ports %zu\n",
                static_cast<unsigned long long>(relay_limit), static_cast<unsigned long long>(bench_limit),
                ephemeral_ports());
    if (count < options.connections)
        std::printf("this machine can hold at most %zu of the %zu connections: %s\n", count, options.connections,
                    why_fewer.c_str());

    if (count == 0) {
        std::printf("FAILED: this machine cannot hold a single connection through the relay: %s\n",
                    why_fewer.c_str());
        return 1;
    }
    // The baseline is taken with the relay and both sources running but no client yet, so what
    // they need merely to run stays out of the cost per connection.
    std::this_thread::sleep_for(1s);
    const Readings idle = take_readings(relay->pid());
    // in_flight and silence_limit keep their defaults: 256 handshakes at a time, and 5000 ms of
    // silence, which is ten feeding intervals of 500 ms.
    LoadPlan plan;
    plan.relay = bench_relay_proxy(relay->port());
    plan.target_port = source->port();
    plan.connections = count;
    plan.connect_time = kConnectTime;
    plan.hold = std::chrono::seconds(options.hold_seconds);
    auto clients = RelayLoadClients::start(plan);
    // The clients end by themselves; this wait is only for the readings.
    const auto give_up = std::chrono::steady_clock::now() + kConnectTime + kMargin;
    while (!clients->holding() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(100ms);
    // Lands the reading in the middle of the hold, with the connections settled and none closed by
    // the clients' end. Whole seconds are halved, so a hold of 5 s waits 2 s and one of 1 s does
    // not wait at all.
    std::this_thread::sleep_for(std::chrono::seconds(options.hold_seconds) / 2);
    const Readings loaded = take_readings(relay->pid());
    const long relay_threads = thread_count(relay->pid());
    // A connection opened now gets the pipes the kernel still allows the
    // relay's user.
    std::string busy_error;
    const std::optional<double> busy_seconds = timed_pattern_download(
        fast_source->port(), bench_relay_proxy(relay->port()), kBusyDownloadBytes, busy_error);
    // Blocks until the client thread has ended. The result must not be read earlier, as that
    // thread writes it without a lock.
    const LoadResult result = clients->finish();

    // Fewer than asked for is the machine's limit, printed above; a
    // connection lost among those it allows is a fault.
    const bool all_held = count > 0 && result.held == count;
    std::printf("connections: %zu opened, %zu established in %.1f s, %zu held for all %.0f s, %zu faults\n", count,
                result.established, result.connect_seconds, result.held, result.hold_seconds, result.faults);
    // The goal is judged by the number asked for, the exit code by `count`. With 50000 asked for,
    // 28168 possible and all of those held, the goal is missed but the run does not fail.
    std::printf("goal: all %zu held: %s%s\n", options.connections, goal_word(result.held == options.connections),
                count < options.connections ? " (beyond this machine's limit, see above)" : "");
    for (const auto& [kind, number] : result.faults_by_kind)
        std::printf("  fault: %s: %zu\n", kind.c_str(), number);
    if (!result.stopped_opening.empty())
        std::printf("  no more connections could be opened: %s\n", result.stopped_opening.c_str());
    std::printf("pattern bytes received and checked: %.1f MiB; source: %zu clients, %zu short sends, %zu lost; "
                "relay threads: %ld\n",
                static_cast<double>(result.bytes) / (1024.0 * 1024.0), source->clients(), source->short_sends(),
                source->failed_clients(), relay_threads);
    print_readings(idle, loaded, result.held);
    if (busy_seconds)
        std::printf("one plain download of %llu MiB through the relay while it held them: %.1f MiB/s\n",
                    static_cast<unsigned long long>(kBusyDownloadBytes >> 20),
                    static_cast<double>(kBusyDownloadBytes >> 20) / *busy_seconds);
    else
        std::printf("one plain download through the relay while it held them FAILED: %s\n", busy_error.c_str());
    if (!all_held)
        std::printf("FAILED: %zu of %zu connections were held for the whole %d s\n", result.held, count,
                    options.hold_seconds);
    std::fflush(stdout);
    // The optional is tested for holding a time at all, not for the value of that time.
    return all_held && busy_seconds ? 0 : 1;
}

} // namespace relaybench
