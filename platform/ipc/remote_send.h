#pragma once

#include "platform/queue/messages.h"

#include <sys/types.h>

#include <cstdint>
#include <string_view>

// Sending messages to the windows and threads of other processes of the same
// user, through their mailboxes (mailbox.h) in `folder`, the runtime folder
// both sides agree on. Any thread; nothing here waits for the receiver: a
// receiver that is gone, or whose queue of datagrams is full, fails the call
// at once. True when the datagram was queued at the receiver, which
// delivers it as long as its target is alive.
namespace platform::ipc {

// Posts `message` to `window` of process `receiver`. WM_COPYDATA goes with
// send_remote_copydata; WM_QUIT is never sent.
bool post_remote_message(std::wstring_view folder, pid_t receiver, WindowHandle window, MessageId message,
                         WParam wparam, LParam lparam);

// Delivers WM_COPYDATA to `window` of process `receiver` with `dw_data` and
// a copy of `bytes` (at most 64 KiB); the receiver gets wParam 0.
bool send_remote_copydata(std::wstring_view folder, pid_t receiver, WindowHandle window, std::uintptr_t dw_data,
                          std::string_view bytes);

// Posts a thread message to thread `thread` of another process (its kernel
// thread id). WM_QUIT and WM_COPYDATA are never sent.
bool post_remote_thread_message(std::wstring_view folder, ThreadId thread, MessageId message, WParam wparam,
                                LParam lparam);

} // namespace platform::ipc
