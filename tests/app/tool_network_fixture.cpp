#include "tool_network_fixture.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace toolnet {

// Whether `expected` appears in `lines` in this order (other lines between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    auto at = lines.begin();
    for (const std::string& text : expected) {
        at = std::find(at, lines.end(), text);
        if (at == lines.end())
            return false;
        // Stepping past the match makes a repeated text need as many lines: {a, a} is not found in
        // the single line {a}.
        ++at;
    }
    return true;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

std::string file_text(const std::string& path)
{
    std::string text = testsupport::read_file(path);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// Processes other than this one whose command line holds `command` and
// whose command line or environment holds `needle`: what a run left behind.
std::vector<std::string> processes_holding(const std::string& command_part, const std::string& needle)
{
    std::vector<std::string> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc.get())) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == ::getpid())
            continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        const std::string command = file_text(base + "/cmdline");
        std::string state = file_text(base + "/stat");
        const size_t close = state.rfind(')');
        const bool zombie = close != std::string::npos && close + 2 < state.size() && state[close + 2] == 'Z';
        if (!zombie && command.find(command_part) != std::string::npos &&
            (command.find(needle) != std::string::npos ||
             file_text(base + "/environ").find(needle) != std::string::npos))
            found.push_back(entry->d_name + (": " + command));
    }
    return found;
}

int exit_code(std::optional<int> status)
{
    // -1000 lies outside the 0 to 255 of a real exit code, so an empty status or a death by signal
    // cannot pass for an expected code.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1000;
}

// Whether each of `parts` is found in `text`, in this order.
::testing::AssertionResult found_in_order(const std::string& text, const std::vector<std::string>& parts)
{
    size_t at = 0;
    for (const std::string& part : parts) {
        const size_t found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << part << "\" missing (in order) from:\n" << text;
        // Matches may not overlap: "ab" then "ba" is not found in "aba".
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> attempt_end_lines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.find(" attempt ") != std::string::npos && line.find(" received ") != std::string::npos)
            lines.push_back(line.substr(line.find("job ")));
    return lines;
}

void print_logs(const std::vector<std::string>& folders)
{
    constexpr size_t kLastBytes = 4000;
    for (const std::string& folder : folders) {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            const std::string extension = it->path().extension().string();
            if (!it->is_regular_file() || (extension != ".log" && extension != ".txt"))
                continue;
            const std::string text = testsupport::read_file(it->path().string());
            std::printf("---- %s (last %zu bytes) ----\n%s\n", it->path().c_str(), std::min(text.size(), kLastBytes),
                        text.substr(text.size() > kLastBytes ? text.size() - kLastBytes : 0).c_str());
        }
    }
}

} // namespace toolnet
