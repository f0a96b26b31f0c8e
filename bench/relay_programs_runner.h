#pragma once

#include "platform/ipc/mailbox.h"
#include "platform/process/child_process.h"
#include "platform/queue/message_queue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Runs greenlink.exe or turbolinkLocal.exe of an installation folder for
// the benchmark, from the command lines the tool uses, and hears their
// reports as the tool's window does.
namespace relaybench {

class RelayProgram {
public:
    enum class Kind { green, enhanced };

    // Starts the program and waits for its endpoint; empty when it does not
    // report one within 15 s. The calling thread needs a MessageQueue and a
    // window mailbox of this process.
    static std::unique_ptr<RelayProgram> start(Kind kind, const std::wstring& install_dir);

    // Posts its quit message and waits for it to end; kills it after 1 s.
    ~RelayProgram();

    uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid(); }

private:
    RelayProgram() = default;

    Kind kind_ = Kind::green;
    platform::ChildProcess child_;
    uint16_t port_ = 0;
    uint32_t quit_thread_ = 0;
};

} // namespace relaybench
