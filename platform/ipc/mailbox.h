#pragma once

#include "platform/ipc/socket_address.h"
#include "platform/ipc/wire_format.h"
#include "platform/queue/message_queue.h"
#include "platform/thread_checker.h"
#include "platform/unique_fd.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// The receiving end of cross-process messages: a datagram socket watched by
// the message queue of the thread that opens it, whose datagrams become
// ordinary messages of that process.
namespace platform::ipc {

// Receives messages from other processes of the same user and posts them
// to this process's queues, each carrying its sender's process id (see
// Message::sender_process and current_message_sender()).
//
// - A process mailbox ("msg-p<pid>") takes messages for the windows of this
//   process. They are posted to the window's owner thread, whichever it is.
//   WM_COPYDATA arrives with lParam pointing to a CopyDataStruct whose
//   lpData holds a copy of the bytes; the message owns both, so they stay
//   valid while the window procedure runs.
// - A thread mailbox ("msg-t<tid>") takes thread messages for the calling
//   thread: they reach its thread-message handler.
//
// Dropped without a trace: datagrams from another user (the kernel's
// credentials say who sent them) or from a process the kernel cannot name
// here, datagrams that do not decode, that are too long, that carry
// descriptors, thread messages at a process mailbox and window messages at
// a thread mailbox, thread messages for another thread, and messages for a
// window that is not alive.
//
// Threading: open, use and destroy it on the thread whose queue it is bound
// to (the calling thread, which must have a MessageQueue). Not movable: the
// queue calls back into it. Destroying it ends the watch and removes its
// socket file, so senders fail from then on.
class Mailbox {
public:
    // The mailbox of this process's windows, in `folder` (the caller's
    // private runtime folder). Null when the calling thread has no queue or
    // the socket cannot be bound, also when another mailbox of this process
    // already receives there.
    static std::unique_ptr<Mailbox> open_for_windows(std::wstring_view folder);

    // The mailbox of the calling thread's thread messages, in `folder`.
    // Null on the same failures.
    static std::unique_ptr<Mailbox> open_for_thread(std::wstring_view folder);

    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // The native path of its socket.
    const std::string& socket_path() const { return address_.path; }

private:
    Mailbox(TargetKind kind, std::uint32_t target, SocketAddress address, UniqueFd socket);
    static std::unique_ptr<Mailbox> open(TargetKind kind, std::optional<SocketAddress> address, std::uint32_t target);

    void receive_waiting();
    void deliver(const RemoteMessage& message, pid_t sender) const;

    ThreadChecker thread_checker_;
    const TargetKind kind_;
    // This process's id for a window mailbox, the thread's id for a thread
    // mailbox.
    const std::uint32_t target_;
    const SocketAddress address_;
    const UniqueFd socket_;
    // The socket file as bound, so that only that file is removed.
    dev_t socket_device_ = 0;
    ino_t socket_inode_ = 0;
    std::vector<std::byte> buffer_;
    FdWatch watch_;
};

} // namespace platform::ipc
