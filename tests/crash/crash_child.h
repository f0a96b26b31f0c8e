#pragma once

#include "child_process.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Runs a program that is meant to crash and collects what it wrote to
// standard output and standard error and how it ended.
namespace crashtest {

struct CrashRun {
    bool started = false;
    pid_t pid = -1;
    std::vector<std::string> lines;
    std::string errors;         // all it wrote to standard error
    std::optional<int> status;  // as waitpid gives it; none when it hung

    bool ended_by(int signal) const;
};

// The sanitizer runtimes leave the fatal signals to the program's own
// handler (and tolerate a preloaded library such as faketime's).
std::vector<std::string> crash_child_environment();

// The program is reaped before this returns, and what faketime's preload
// library kept under its process id (it removes that only on a normal exit)
// is removed: left there, it would make the faketime wrapper of whatever
// process gets the same id later fail.
CrashRun run_crashing(const std::vector<std::string>& argv, std::vector<std::string> env = {},
                      std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace crashtest
