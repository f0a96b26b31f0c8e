/*
 * Binds, reads and writes Unix datagram sockets that are addressed by a file path. A receiver
 * binds once, clearing a dead socket file if that blocks the path, and then takes one datagram per
 * call. The result of receiving carries the sender's ids and an `intact` flag, which the caller
 * must test before relying on the ids or the bytes. Sending keeps no connection: a new socket is
 * opened for each datagram and closed afterwards.
 */
#include "platform/ipc/datagram_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform::ipc {

namespace {

UniqueFd datagram_socket(int extra_flags)
{
    return UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | extra_flags, 0));
}

bool is_own_socket_file(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// Someone still receives at `address` when a connect to it succeeds; a
// socket file whose process ended refuses the connection.
bool nobody_receives_at(const SocketAddress& address)
{
    const UniqueFd probe = datagram_socket(0);
    if (!probe)
        return false;
    // Only ECONNREFUSED proves that the receiver is gone; after another error the file is left in
    // place. Connecting a datagram socket sends nothing, so a live receiver doesn't notice the
    // probe.
    return ::connect(probe.get(), address.as_sockaddr(), address.length) != 0 && errno == ECONNREFUSED;
}

bool remove_stale_socket(const SocketAddress& address)
{
    if (!is_own_socket_file(address.path) || !nobody_receives_at(address))
        return false;
    // ENOENT means that the file vanished since the check; the path is free either way.
    return ::unlink(address.path.c_str()) == 0 || errno == ENOENT;
}

} // namespace

UniqueFd bind_receiving_socket(const SocketAddress& address)
{
    UniqueFd fd = datagram_socket(SOCK_NONBLOCK);
    if (!fd)
        return {};
    const int on = 1;
    // This comes before bind, so that no datagram can arrive without credentials being attached.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return {};
    // The socket's own mode becomes its file's at bind, so the file never
    // exists with wider permissions.
    if (::fchmod(fd.get(), 0600) != 0)
        return {};
    if (::bind(fd.get(), address.as_sockaddr(), address.length) == 0)
        return fd;
    // errno must be tested first, because the calls in remove_stale_socket overwrite it.
    if (errno != EADDRINUSE || !remove_stale_socket(address))
        return {};
    // There is one retry only. If another process took the path in between, its socket is left
    // alone and this call fails.
    if (::bind(fd.get(), address.as_sockaddr(), address.length) != 0)
        return {};
    return fd;
}

std::optional<ReceivedDatagram> receive_datagram(int socket, std::span<std::byte> buffer)
{
    // Room for the credentials and a few descriptors; descriptors beyond
    // that are closed by the kernel and mark the control data truncated.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    iovec data{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t size;
    while ((size = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (size < 0)
        return std::nullopt;

    ReceivedDatagram received;
    received.size = static_cast<std::size_t>(size);
    bool has_credentials = false;
    bool carried_descriptors = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_RIGHTS) {
            carried_descriptors = true;
            // cmsg_len counts the control header too. On a 64-bit system the header takes 16
            // bytes, so a length of 24 means 8 bytes of data, or two descriptors.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed;
                // recvmsg has already opened these descriptors in this process, so each one not
                // closed here would leak.
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                ::close(passed);
            }
        } else if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
            received.sender_uid = credentials.uid;
            received.sender_pid = credentials.pid;
            has_credentials = true;
        }
    }
    // `size` cannot show a cut datagram, as it counts just the bytes that fit the buffer; the flag
    // tells.
    const bool truncated = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    received.intact = has_credentials && !carried_descriptors && !truncated;
    return received;
}

bool send_datagram(const SocketAddress& address, std::span<const std::byte> bytes)
{
    if (!is_own_socket_file(address.path))
        return false;
    const UniqueFd fd = datagram_socket(0);
    if (!fd)
        return false;
    ssize_t sent;
    while ((sent = ::sendto(fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL, address.as_sockaddr(),
                            address.length)) < 0 &&
           errno == EINTR) {
    }
    // An empty datagram is a success with 0 bytes sent, so failure is recognised by a negative
    // result.
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

} // namespace platform::ipc
