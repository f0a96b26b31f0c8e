/*
 * Lets a test see how a relay process was started and what state it is in, using the record file
 * the process leaves and the entries under /proc. Everything is polled or read at the moment of
 * the call, and nothing is cached, so two calls can give different answers.
 */
#include "relay_record.h"

#include "temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace channeltest {

std::optional<RelayRecord> read_relay_record(const std::string& program, pid_t pid)
{
    std::string path = program + "." + std::to_string(pid) + ".record";
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(10ms);
    if (!fs::exists(path))
        return std::nullopt;
    std::string bytes = testsupport::read_file(path);
    // Process ids are reused, so a record left behind could later be taken for that of another
    // process started from the same program.
    fs::remove(path);
    std::vector<std::string> fields;
    size_t start = 0;
    // Each field ends with a NUL byte, so "arg\0-z\0" gives the two fields "arg" and "-z". Bytes
    // after the last NUL are dropped.
    for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(bytes.substr(start, end - start));
    RelayRecord record;
    // Fields come as a tag and its value. The inner ++i steps over the value, so an argument whose
    // text happens to be "fd3" is not read as a tag, and the bound keeps a tag at the very end
    // from reaching past the list.
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        if (fields[i] == "arg")
            record.arguments.push_back(fields[++i]);
        else if (fields[i] == "fd3")
            record.fd3 = fields[++i];
        else if (fields[i] == "fds")
            record.descriptors = fields[++i];
    }
    return record;
}

bool process_exists(pid_t pid)
{
    return pid > 0 && fs::exists("/proc/" + std::to_string(pid));
}

char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program name stands in parentheses and may itself contain one, so the last is searched
    // for. In "77 (a) b) S 1" the state letter S is two places after it.
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

bool wait_for_state(pid_t pid, char state)
{
    // A state that lasts less than one pause can be missed, so this suits states that persist,
    // such as a zombie not yet reaped.
    for (int i = 0; i < 400; ++i) {
        if (process_state(pid) == state)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::string proc_cmdline(pid_t pid)
{
    return testsupport::read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

} // namespace channeltest
