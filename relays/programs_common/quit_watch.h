#pragma once

#include "platform/ipc/mailbox.h"
#include "platform/queue/message_queue.h"
#include "platform/unique_fd.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The relay programs' main thread: it takes the quit thread message from
// the tool, and watches the tool's process so the program never outlives
// it.
namespace relays::programs {

enum class EndReason { quit_message, tool_ended, service_ended };

class QuitWatch {
public:
    // Builds the calling thread's queue and thread mailbox in the runtime
    // folder and watches `tool_pid` through a pidfd. Empty with `error` set
    // when any of them fails (a tool that has already ended included).
    static std::unique_ptr<QuitWatch> open(platform::MessageId quit_message, pid_t tool_pid, std::string& error);

    ~QuitWatch();
    QuitWatch(const QuitWatch&) = delete;
    QuitWatch& operator=(const QuitWatch&) = delete;

    // The thread that takes the quit message (the calling thread of open()).
    platform::ThreadId thread_id() const { return queue_.thread_id(); }

    // A descriptor that, once readable, ends run() with service_ended (the
    // relay's own thread telling it stopped). Not owned.
    void end_when_readable(int fd);

    // Runs the loop until the quit message, the tool's end or a watched
    // descriptor; why it ended.
    EndReason run();

private:
    QuitWatch() = default;

    platform::MessageQueue queue_;
    std::unique_ptr<platform::ipc::Mailbox> mailbox_;
    platform::UniqueFd tool_pidfd_;
    std::vector<platform::FdWatch> watches_;
    std::optional<EndReason> reason_;
};

} // namespace relays::programs
