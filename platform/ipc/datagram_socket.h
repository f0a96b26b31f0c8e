#pragma once

#include "platform/ipc/socket_address.h"
#include "platform/unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>

// The Unix datagram sockets under cross-process messages: the receiver's
// bound socket that learns each sender's credentials from the kernel, and
// the sender's one-shot send that never waits. Every function is
// reentrant; a descriptor is used by one thread at a time.
namespace platform::ipc {

// A non-blocking, close-on-exec datagram socket bound at `address`, with
// SO_PASSCRED on, its file readable and writable by the owner only. A socket
// file left at the path by a process that ended is replaced, but only when
// it is a socket of the calling user that nobody receives on any more;
// anything else there (a live socket, another user's file, a link) makes
// the bind fail. Invalid on failure.
UniqueFd bind_receiving_socket(const SocketAddress& address);

// One datagram taken from a receiving socket.
struct ReceivedDatagram {
    std::size_t size = 0;
    // True when the datagram fit the buffer whole, carried no descriptors,
    // and came with the kernel's credentials of its sender.
    bool intact = false;
    uid_t sender_uid = static_cast<uid_t>(-1);
    pid_t sender_pid = 0;
};

// The next waiting datagram, its bytes in `buffer`, or nothing when none is
// waiting (or the socket failed). Never blocks. Descriptors a sender passed
// along are closed at once.
std::optional<ReceivedDatagram> receive_datagram(int socket, std::span<std::byte> buffer);

// Sends `bytes` as one datagram to the socket at `address`, which must be a
// socket of the calling user (a link or another user's file there is
// refused, so nothing is handed to a socket someone else planted). Never
// waits: a receiver whose queue is full fails the send. True when the whole
// datagram was queued at the receiver.
bool send_datagram(const SocketAddress& address, std::span<const std::byte> bytes);

} // namespace platform::ipc
