#include "subreaper.h"

#include <cerrno>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace sigtest {

Subreaper::Subreaper()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

Subreaper::~Subreaper()
{
    reap_all(std::chrono::seconds(20));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

bool Subreaper::reap_all(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid < 0 && errno == ECHILD)
            return true;
        if (pid == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace sigtest
