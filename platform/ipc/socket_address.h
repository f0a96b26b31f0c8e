#pragma once

#include "platform/queue/messages.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

// Where the datagram sockets of cross-process messages live: in a folder
// the caller names (its private runtime folder), one socket per receiving
// process ("msg-p<pid>", for its windows) and one per receiving thread
// ("msg-t<tid>", for thread messages). Every function is reentrant.
namespace platform::ipc {

struct SocketAddress {
    std::string path; // native bytes
    sockaddr_un address{};
    socklen_t length = 0;

    const sockaddr* as_sockaddr() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The socket of the windows of process `pid` in `folder`, or nothing when
// the folder is empty, the id is not positive, or the path is too long for
// a socket address.
std::optional<SocketAddress> process_mailbox_address(std::wstring_view folder, pid_t pid);

// The socket of the thread messages of thread `thread`, likewise.
std::optional<SocketAddress> thread_mailbox_address(std::wstring_view folder, ThreadId thread);

} // namespace platform::ipc
