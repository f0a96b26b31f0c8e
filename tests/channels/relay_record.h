#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What the relay stand-in recorded about its start (see
// tests/support/relay_standin.cpp), and process checks around it.
namespace channeltest {

struct RelayRecord {
    std::vector<std::string> arguments;
    std::optional<std::string> fd3;  // none: descriptor 3 was not open
    std::string descriptors;         // open descriptor numbers, "0 1 2 "
};

// The record of process `pid` started from `program`, waiting up to 5 s for
// it to appear; removes the file once read.
std::optional<RelayRecord> read_relay_record(const std::string& program, pid_t pid);

// True while /proc holds the process, a zombie included.
bool process_exists(pid_t pid);

// The process state letter from /proc (R, S, T, Z ...), '?' when gone.
char process_state(pid_t pid);

// Waits up to 2 s for the process to reach `state`.
bool wait_for_state(pid_t pid, char state);

// The process's argument vector as every local user sees it.
std::string proc_cmdline(pid_t pid);

} // namespace channeltest
