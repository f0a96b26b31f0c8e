#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Readings of a running process and of the machine from /proc, for the
// benchmarks. Each is -1 (or incomplete) when /proc does not tell.
namespace relaybench {

// Peak resident memory (VmHWM) of a process, in KiB.
long peak_rss_kib(pid_t pid);

// Resident memory (VmRSS) of a process now, in KiB.
long rss_kib(pid_t pid);

// The number of threads of a process.
long thread_count(pid_t pid);

// CPU time (user and system, all threads) a process has used so far, in
// seconds.
double cpu_seconds(pid_t pid);

// The same for a process and every process below it (a server that hands
// its clients to child processes).
double process_tree_cpu_seconds(pid_t pid);

// The pipes a process holds open, each counted once however many of its
// ends it holds.
struct PipeReading {
    size_t pipes = 0;
    size_t capacity_bytes = 0;  // the sum of their capacities (F_GETPIPE_SZ)
    size_t queued_bytes = 0;    // bytes waiting in them (FIONREAD)
    size_t small_pipes = 0;     // pipes of one or two pages
    size_t unreadable = 0;      // pipes that could not be opened to ask
};
PipeReading read_pipes(pid_t pid);

// The soft limit of open descriptors of a process (from /proc/PID/limits,
// which a process of another user may read where prlimit() may not ask).
long long descriptor_limit(pid_t pid);

// Memory the machine uses as a whole (MemTotal - MemAvailable), in KiB.
long long machine_memory_in_use_kib();

// One line of /proc/meminfo, such as "Slab:", in KiB.
long long meminfo_kib(const char* key);

// Memory the kernel holds for TCP socket buffers ("TCP: ... mem" of
// /proc/net/sockstat), in KiB.
long long tcp_buffer_kib();

// The load averages of /proc/loadavg, as written there.
std::string load_averages();

// The number in a file such as /proc/sys/fs/pipe-user-pages-soft, or -1.
long long read_number_file(const char* path);

} // namespace relaybench
