#pragma once

#include "platform/process/child_process.h"

#include <string>
#include <vector>

namespace platform {

// A descriptor of this process that the child gets as `child_fd`.
struct PassedFd {
    int parent_fd = -1;
    int child_fd = -1;
};

// How to start a program.
struct SpawnRequest {
    // Full path of the program; a name without a folder is refused, never
    // looked up in the current folder or PATH.
    std::wstring program;
    // The argument vector, argv[0] included; each entry reaches the child as
    // exactly one argument, whatever blanks or quotes it holds.
    std::vector<std::wstring> arguments;
    // The only descriptors besides 0, 1 and 2 that the child inherits, at
    // child numbers 3, 4, ... in this order.
    std::vector<PassedFd> passed_fds;
};

// Starts the program with posix_spawn (no shell), with this process's
// environment and current folder, default signal dispositions and an empty
// signal mask. Every other descriptor of ours is closed in the child, so no
// socket, lock or guard of this process leaks into it. An empty object when
// the program could not be started.
ChildProcess spawn_program(const SpawnRequest& request);

} // namespace platform
