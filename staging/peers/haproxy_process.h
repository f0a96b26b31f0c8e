#pragma once

#include "child_process.h"

#include <chrono>
#include <optional>
#include <string>

namespace testsupport {

// HAProxy (Debian's haproxy) started in the foreground with `config` (the
// sections after "global", which this adds with a stats socket in
// `folder`); killed when it goes away.
class HaproxyProcess {
public:
    static std::optional<HaproxyProcess> start(const std::string& folder, const std::string& config);

    pid_t pid() const { return process_.pid(); }

    // The status HAProxy gives `backend`'s `server` now ("UP", "DOWN",
    // "UP 1/2"...), from its stats socket; empty when it cannot be asked.
    std::string server_status(const std::string& backend, const std::string& server) const;

    // Waits up to `timeout` for server_status() to begin with `status`.
    bool wait_for_status(const std::string& backend, const std::string& server, const std::string& status,
                         std::chrono::milliseconds timeout) const;

private:
    HaproxyProcess(ChildProcess process, std::string socket) : process_(std::move(process)), socket_(std::move(socket))
    {
    }
    ChildProcess process_;
    std::string socket_;
};

} // namespace testsupport
