/*
 * Takes its readings by opening files under /proc anew on each call and parsing their text, so
 * nothing is cached and two readings describe slightly different moments. Small helpers find a
 * number by its key, split a process's stat line and list the pids; the public functions pick
 * fields from them and convert units. A process may exit between two steps, so a missing file or
 * field is an ordinary result, mostly reported as -1.
 */
#include "process_readings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace relaybench {
namespace {

// The number after `key` in a "Key:   value" file such as /proc/PID/status.
long long keyed_number(const std::string& path, const std::string& key)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // The key must start the line and include its colon, because strtoll() begins right behind
        // it. It skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120. A file
        // that cannot be opened yields no lines and ends in -1.
        if (line.rfind(key, 0) == 0)
            return std::strtoll(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

long status_number(pid_t pid, const char* key)
{
    return static_cast<long>(keyed_number("/proc/" + std::to_string(pid) + "/status", key));
}

// The fields of /proc/PID/stat after the command name (which may hold
// blanks), numbered as proc(5) numbers them: the first is field 3.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return {};
    // The name may itself hold a parenthesis, so the last one marks its end. The check on `close +
    // 2` keeps substr() from throwing on a cut-off line.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return {};
    // Three empty entries make the index equal the field number, so the parent pid is fields[4].
    std::vector<std::string> fields = {"", "", ""};
    std::istringstream stream(text.substr(close + 2));
    for (std::string field; stream >> field;)
        fields.push_back(field);
    return fields;
}

std::vector<pid_t> all_pids()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are numbers throughout are processes; "self" or "meminfo" fail here.
        if (pid > 0 && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

} // namespace

long peak_rss_kib(pid_t pid)
{
    return status_number(pid, "VmHWM:");
}

long rss_kib(pid_t pid)
{
    return status_number(pid, "VmRSS:");
}

long thread_count(pid_t pid)
{
    return status_number(pid, "Threads:");
}

double cpu_seconds(pid_t pid)
{
    const std::vector<std::string> fields = stat_fields(pid);
    // utime and stime are fields 14 and 15, in clock ticks.
    if (fields.size() < 16)
        return -1;
    const unsigned long long ticks = std::strtoull(fields[14].c_str(), nullptr, 10) +
                                     std::strtoull(fields[15].c_str(), nullptr, 10);
    // At 100 ticks per second, 250 user and 50 system ticks give 3.0 seconds.
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double process_tree_cpu_seconds(pid_t pid)
{
    // A snapshot of each process's parent, taken first so that the walks below need no further
    // stat reads.
    std::map<pid_t, pid_t> parents;
    for (pid_t candidate : all_pids()) {
        const std::vector<std::string> fields = stat_fields(candidate);
        if (fields.size() > 4)
            parents[candidate] = static_cast<pid_t>(std::strtol(fields[4].c_str(), nullptr, 10));
    }
    // The root is counted here and not again below, since each walk starts at a process's parent.
    double total = cpu_seconds(pid);
    if (total < 0)
        return -1;
    for (const auto& [candidate, parent] : parents) {
        // Walks up from each process; the chain ends at pid 1 or 0.
        for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : 0) {
            // For root 100 with child 200 and grandchild 300, the walk from 300 goes to 200, then
            // matches 100. A parent absent from the map ends the walk; testing count() first keeps
            // operator[] from inserting it.
            if (up == pid) {
                const double seconds = cpu_seconds(candidate);
                // A process that has exited since the snapshot reads as -1 and adds nothing.
                total += seconds > 0 ? seconds : 0;
                break;
            }
        }
    }
    return total;
}

PipeReading read_pipes(pid_t pid)
{
    PipeReading reading;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds)
        return reading;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::set<std::string> seen;
    while (dirent* entry = ::readdir(fds)) {
        const std::string path = folder + "/" + entry->d_name;
        char target[64] = {};
        // readlink() adds no terminator, so the text is built from `length`. Entries that are not
        // links, such as "." and "..", fail here and are skipped.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0 || std::string(target, static_cast<size_t>(length)).rfind("pipe:", 0) != 0)
            continue;
        // The link text carries the pipe's inode number, so both ends and any duplicates give the
        // same string and count once.
        if (!seen.insert(std::string(target, static_cast<size_t>(length))).second)
            continue;
        ++reading.pipes;
        // Opening the link opens the pipe itself (a reader that never
        // reads), so its size and contents can be asked without taking any.
        const int pipe = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The pipe is already in `pipes`, so `unreadable` is a part of that count, not an addition
        // to it. O_NONBLOCK keeps open() from waiting for a writer.
        if (pipe < 0) {
            ++reading.unreadable;
            continue;
        }
        const int capacity = ::fcntl(pipe, F_GETPIPE_SZ);
        int queued = 0;
        if (capacity > 0) {
            reading.capacity_bytes += static_cast<size_t>(capacity);
            // With 4 KiB pages, a capacity up to 8192 bytes counts as small; the usual 65536 does
            // not.
            if (static_cast<size_t>(capacity) <= 2 * page)
                ++reading.small_pipes;
        } else {
            ++reading.unreadable;
        }
        if (::ioctl(pipe, FIONREAD, &queued) == 0 && queued > 0)
            reading.queued_bytes += static_cast<size_t>(queued);
        ::close(pipe);
    }
    ::closedir(fds);
    return reading;
}

long long descriptor_limit(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string key = "Max open files";
    std::string line;
    while (std::getline(limits, line)) {
        // The soft limit is the first column after the key, so strtoll() stops before the hard
        // limit.
        if (line.rfind(key, 0) == 0)
            return std::strtoll(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

long long meminfo_kib(const char* key)
{
    return keyed_number("/proc/meminfo", key);
}

long long tcp_buffer_kib()
{
    std::ifstream sockstat("/proc/net/sockstat");
    std::string line;
    while (std::getline(sockstat, line)) {
        if (line.rfind("TCP:", 0) != 0)
            continue;
        const size_t at = line.find(" mem ");
        if (at == std::string::npos)
            return -1;
        // The kernel gives this figure in pages: 120 pages of 4096 bytes are 480 KiB. The 5 is the
        // length of " mem ".
        return std::strtoll(line.c_str() + at + 5, nullptr, 10) * ::sysconf(_SC_PAGESIZE) / 1024;
    }
    return -1;
}

std::string load_averages()
{
    std::ifstream loadavg("/proc/loadavg");
    std::string one, five, fifteen;
    loadavg >> one >> five >> fifteen;
    // If the file cannot be read, the result is just the two separating blanks.
    return one + " " + five + " " + fifteen;
}

long long machine_memory_in_use_kib()
{
    const long long total = keyed_number("/proc/meminfo", "MemTotal:");
    const long long available = keyed_number("/proc/meminfo", "MemAvailable:");
    // Either reading may be -1, which must not enter the subtraction.
    return total < 0 || available < 0 ? -1 : total - available;
}

long long read_number_file(const char* path)
{
    std::ifstream file(path);
    long long value = -1;
    // A failed parse stores 0 in `value`, so the stream is tested rather than relying on the
    // initial -1.
    if (!(file >> value))
        return -1;
    return value;
}

} // namespace relaybench
