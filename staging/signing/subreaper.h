#pragma once

#include <chrono>

namespace sigtest {

// Makes this process the reaper of everything it starts, detached programs
// included, so that a test can wait until all of them have ended. Undone,
// after reaping what is left, when the object goes away.
class Subreaper {
public:
    Subreaper();
    ~Subreaper();
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;

    // True when every descendant has ended within `timeout`.
    bool reap_all(std::chrono::milliseconds timeout);
};

} // namespace sigtest
