#include "platform/queue/send_dispatch.h"

#include "platform/queue/message_sender.h"
#include "platform/queue/pending_send.h"
#include "platform/queue/queue_state.h"

#include <poll.h>

#include <cerrno>
#include <memory>

namespace platform {

namespace {

// Sleeps until the queue's wake event fires. Only the wake event: other
// descriptors belong to the loops, which run again once the send returns.
void sleep_until_woken(QueueState& own)
{
    pollfd wake{own.wake_fd(), POLLIN, 0};
    const int timeout_ms = own.can_sleep() ? -1 : 10;
    while (::poll(&wake, 1, timeout_ms) < 0 && errno == EINTR) {
    }
    own.drain_wakes();
}

} // namespace

std::optional<LResult> send_to_other_thread(const WindowTable::Target& target, const Message& message)
{
    auto own = WindowTable::instance().state_of(current_thread_id());
    auto send = std::make_shared<PendingSend>(message, own);
    if (!target.queue->push_sent(send))
        return std::nullopt;
    // The window may have been destroyed between the caller's lookup and the
    // push, after its queued sends were failed: this one would then wait in a
    // queue that never hands it to anybody (its thread may be joining ours).
    // Destruction takes the window out of the table before it fails what is
    // queued for it, so a window missing from the table now has either failed
    // this send already or leaves it to be failed here.
    if (!WindowTable::instance().find(message.window))
        target.queue->drop_window(message.window);
    if (!own) {
        send->wait();
        return send->result();
    }
    while (!send->finished()) {
        // Handling what others sent us is what keeps two threads that send
        // to each other from waiting forever.
        if (handle_one_sent(*own))
            continue;
        if (!send->finished())
            sleep_until_woken(*own);
    }
    return send->result();
}

bool handle_one_sent(QueueState& own)
{
    const auto send = own.take_sent();
    if (!send)
        return false;
    const Message& m = send->message();
    const auto target = WindowTable::instance().find(m.window);
    if (!target || target->queue.get() != &own) {
        send->fail();
        return true;
    }
    const MessageSenderScope local_sender(0);
    send->complete((*target->proc)(m.window, m.message, m.wparam, m.lparam));
    return true;
}

} // namespace platform
