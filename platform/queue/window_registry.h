#pragma once

#include "platform/queue/messages.h"

#include <chrono>
#include <optional>

// Windows and the messages that address them: the process-wide registry
// that stands in for the operating system's window manager. A window is a
// handle bound to a window procedure and to the message queue of the thread
// that registered it (its owner thread).
//
// Every function here may be called from any thread unless it says
// otherwise. Nothing here throws; failures are results.
namespace platform {

// Registers `proc` as a window owned by the calling thread, which must have
// a MessageQueue (see message_queue.h). Returns the new handle, or an empty
// one when the thread has no queue or `proc` is empty.
WindowHandle register_window(WindowProc proc);

// Destroys a window. Owner thread only (false from another thread, or for a
// window that is not alive). Calls the procedure once with WM_DESTROY while
// the window still exists, then removes it: its queued messages and timers
// are dropped, every send that waits on it fails at once, and any later
// send, post or timer to it fails.
bool destroy_window(WindowHandle window);

// True while `window` is registered and not yet destroyed.
bool is_window(WindowHandle window);

// The owner thread of a live window, or nothing.
std::optional<ThreadId> window_thread_id(WindowHandle window);

// Sends a message and waits for the procedure's result.
// - On the owner thread the procedure is called directly.
// - From another thread the message is queued ahead of posted messages and
//   the caller blocks until it was handled. While blocked, a caller that has
//   a queue of its own keeps handling messages sent to its windows (nothing
//   else), so two threads sending to each other do not deadlock.
// Returns nothing, at once, when the window is not alive, and releases the
// caller with nothing when the window is destroyed or its owner's queue
// ends before the message was handled.
std::optional<LResult> send_message(WindowHandle window, MessageId message, WParam wparam, LParam lparam);

// Queues a message to the window's owner thread, behind the messages posted
// before it (order is kept per sender thread). False, at once, when the
// window is not alive. Use only integers or owned data in the parameters:
// the sender does not wait.
bool post_message(WindowHandle window, MessageId message, WParam wparam, LParam lparam);

// Queues a whole message record to the owner thread of `message.window`,
// like post_message, keeping its sender process and owned data: the way a
// message from another process enters the queue. False when the window is
// not alive.
bool post_message(Message message);

// Queues a thread message (a Message with an empty window) to the queue of
// thread `thread`. False when that thread has no queue. Posting WM_QUIT
// ends the thread's loops like MessageQueue::post_quit with wparam as code.
bool post_thread_message(ThreadId thread, MessageId message, WParam wparam, LParam lparam);

// Queues a whole thread-message record (its window empty) to thread
// `thread`, keeping its sender process and owned data. False when that
// thread has no queue, or for a record with a window or for WM_QUIT, which
// only post_thread_message above may carry.
bool post_thread_message(ThreadId thread, Message message);

// Starts, or restarts with the new period, the timer `id` of a window: from
// now on the owner thread gets WM_TIMER (wparam `id`, lparam 0) every
// `period` until kill_timer or the window's end. Periods are kept between
// 10 ms and 0x7FFFFFFF ms. Periods missed while the thread was busy fold into one WM_TIMER,
// and a timer is delivered only when no sent or posted message is waiting.
// Time is read from the owner queue's clock. False when the window is not
// alive.
bool set_timer(WindowHandle window, WParam id, std::chrono::milliseconds period);

// Stops a window timer. A WM_TIMER of it not yet taken from the queue is
// not delivered. False when there was no such timer.
bool kill_timer(WindowHandle window, WParam id);

} // namespace platform
