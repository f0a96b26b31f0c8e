/*
 * Turns an outgoing message into a RemoteMessage, derives the receiver's socket address from the
 * folder and a process or thread id, and passes both to one helper that encodes and sends the
 * datagram. Nothing is kept between calls. A missing address, a message the encoder refuses and a
 * failed send all come back as the same false.
 */
#include "platform/ipc/remote_send.h"

#include "platform/ipc/datagram_socket.h"
#include "platform/ipc/socket_address.h"
#include "platform/ipc/wire_format.h"

#include <optional>

namespace platform::ipc {

namespace {

bool send_to(const std::optional<SocketAddress>& address, const RemoteMessage& message)
{
    if (!address)
        return false;
    const auto datagram = encode_datagram(message);
    return datagram && send_datagram(*address, *datagram);
}

} // namespace

bool post_remote_message(std::wstring_view folder, pid_t receiver, WindowHandle window, MessageId message,
                         WParam wparam, LParam lparam)
{
    // The encoder accepts WM_COPYDATA with a zero lParam and no data, so without this check such a
    // post would go out as an empty copy.
    if (message == WM_COPYDATA)
        return false;
    RemoteMessage remote;
    remote.kind = TargetKind::window;
    remote.target = window.value;
    remote.message = message;
    remote.wparam = wparam;
    remote.lparam = lparam;
    return send_to(process_mailbox_address(folder, receiver), remote);
}

bool send_remote_copydata(std::wstring_view folder, pid_t receiver, WindowHandle window, std::uintptr_t dw_data,
                          std::string_view bytes)
{
    RemoteMessage remote;
    remote.kind = TargetKind::window;
    remote.target = window.value;
    remote.message = WM_COPYDATA;
    remote.dw_data = dw_data;
    remote.data.assign(bytes);
    return send_to(process_mailbox_address(folder, receiver), remote);
}

bool post_remote_thread_message(std::wstring_view folder, ThreadId thread, MessageId message, WParam wparam,
                                LParam lparam)
{
    // WM_COPYDATA and WM_QUIT need no check here, because encode_datagram refuses both for a
    // thread target.
    RemoteMessage remote;
    remote.kind = TargetKind::thread;
    remote.target = thread;
    remote.message = message;
    remote.wparam = wparam;
    remote.lparam = lparam;
    return send_to(thread_mailbox_address(folder, thread), remote);
}

} // namespace platform::ipc
