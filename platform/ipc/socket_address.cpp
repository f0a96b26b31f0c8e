/*
 * Builds the Unix socket address of a mailbox from a folder and a numeric id. The public functions
 * turn away ids that cannot name a receiver and choose the file name; the shared helper joins it
 * to the folder and fills in the sockaddr_un.
 */
#include "platform/ipc/socket_address.h"

#include "platform/files.h"

#include <cstddef>
#include <cstring>

namespace platform::ipc {

namespace {

std::optional<SocketAddress> address_in(std::wstring_view folder, const std::string& name)
{
    if (folder.empty())
        return std::nullopt;
    SocketAddress result;
    result.path = native_path(folder);
    if (result.path.back() != '/')
        result.path += '/';
    result.path += name;
    // The path must fit with its terminating zero, and must not hold a zero
    // that would cut it short.
    if (result.path.size() >= sizeof(result.address.sun_path) || result.path.find('\0') != std::string::npos)
        return std::nullopt;
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, result.path.c_str(), result.path.size() + 1);
    // Counts the bytes before sun_path, the path and its zero: on Linux, where sun_path starts at
    // offset 2, a 14-byte path gives 17.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + result.path.size() + 1);
    return result;
}

} // namespace

std::optional<SocketAddress> process_mailbox_address(std::wstring_view folder, pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    return address_in(folder, "msg-p" + std::to_string(pid));
}

std::optional<SocketAddress> thread_mailbox_address(std::wstring_view folder, ThreadId thread)
{
    if (thread == 0)
        return std::nullopt;
    return address_in(folder, "msg-t" + std::to_string(thread));
}

} // namespace platform::ipc
