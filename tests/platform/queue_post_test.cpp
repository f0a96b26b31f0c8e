/*
 * Covers posting to windows and threads, and the life of window handles. A post only queues the
 * message; the window's procedure runs later, on the thread that registered it, when that thread's
 * queue dispatches. Destroying a window tells its procedure once, drops what was queued for it and
 * makes later posts to its handle fail. The cross-thread tests set up window and handlers inside a
 * UiThread, post from the test's thread, and read the log after join.
 */
#include "queue_ui_thread.h"

#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace platform;
using queuetest::MessageLog;
using queuetest::UiThread;

namespace {

constexpr MessageId kNote = WM_USER + 10;
// Posted last to end the loop, so every note before it has been handled by then.
constexpr MessageId kDone = WM_USER + 11;

TEST(PostMessage, MessagesFromAnotherThreadArriveInOrderOnTheOwnerThread)
{
    MessageLog log;
    WindowHandle window;
    // The setup function must have run by the time the constructor returns, because window is used
    // right after it.
    UiThread ui([&](MessageQueue& queue) {
        // The procedure outlives the setup function, so it binds to the queue object itself and
        // not to anything local to that function.
        window = register_window([&, &queue = queue](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
            log.add(w, m, wp, lp);
            if (m == kDone)
                queue.post_quit(0);
            return 0;
        });
    });

    constexpr WParam count = 2000;
    for (WParam i = 0; i < count; ++i)
        ASSERT_TRUE(post_message(window, kNote, i, 0));
    ASSERT_TRUE(post_message(window, kDone, 0, 0));
    // Gives the loop's exit code, and no handler runs after it, so the log is complete.
    EXPECT_EQ(ui.join(), 0);

    const auto entries = log.entries();
    // 2000 notes and the closing kDone make 2001 entries.
    ASSERT_EQ(entries.size(), count + 1);
    for (WParam i = 0; i < count; ++i) {
        // Each note carries its own position, so a lost, repeated or swapped message shows at the
        // first index that differs.
        ASSERT_EQ(entries[i].message.wparam, i);
        ASSERT_EQ(entries[i].thread, ui.id());
    }
}

TEST(PostMessage, DoesNotWaitForTheHandler)
{
    MessageQueue queue;
    MessageLog log;
    const WindowHandle window = register_window(queuetest::recording_proc(log));
    ASSERT_TRUE(post_message(window, kNote, 1, 2));
    // The queue belongs to this very thread, and still the procedure is not called from within
    // post_message.
    EXPECT_TRUE(log.entries().empty());

    Message msg;
    ASSERT_TRUE(queue.peek_message(msg));
    EXPECT_EQ(msg.window, window);
    EXPECT_EQ(msg.message, kNote);
    EXPECT_EQ(msg.wparam, 1u);
    EXPECT_EQ(msg.lparam, 2);
    // Taking a message out does not deliver it; the procedure runs only with this call.
    queue.dispatch_message(msg);
    EXPECT_EQ(log.ids(), std::vector<MessageId>{kNote});
}

TEST(PostMessage, MessagesQueuedForAWindowAreDroppedWhenItIsDestroyed)
{
    MessageQueue queue;
    MessageLog log;
    const WindowHandle window = register_window(queuetest::recording_proc(log));
    MessageLog other_log;
    const WindowHandle other = register_window(queuetest::recording_proc(other_log));
    ASSERT_TRUE(post_message(window, kNote, 1, 0));
    ASSERT_TRUE(post_message(other, kNote, 2, 0));
    ASSERT_TRUE(post_message(window, kNote, 3, 0));

    // Messages 1 and 3 are waiting at this point and must go with the window, while message 2 for
    // the other window stays.
    ASSERT_TRUE(destroy_window(window));
    EXPECT_FALSE(post_message(window, kNote, 4, 0));
    queue.dispatch_pending();

    // WM_DESTROY comes from destroy_window itself and not through the queue, where posts to this
    // window are gone.
    EXPECT_EQ(log.ids(), std::vector<MessageId>{WM_DESTROY});
    EXPECT_EQ(other_log.ids(), std::vector<MessageId>{kNote});
}

TEST(DestroyWindow, TellsTheWindowOnceAndEndsItForEveryCaller)
{
    MessageQueue queue;
    MessageLog log;
    bool alive_during_destroy = false;
    WindowHandle window;
    window = register_window([&](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
        log.add(w, m, wp, lp);
        if (m == WM_DESTROY)
            alive_during_destroy = is_window(w);
        return 0;
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(window_thread_id(window), queue.thread_id());

    // Only the owner thread may destroy it.
    std::jthread([&] { EXPECT_FALSE(destroy_window(window)); }).join();
    // The refused call from the other thread must leave the window untouched.
    EXPECT_TRUE(is_window(window));

    EXPECT_TRUE(destroy_window(window));
    EXPECT_TRUE(alive_during_destroy);
    EXPECT_FALSE(is_window(window));
    EXPECT_FALSE(window_thread_id(window));
    EXPECT_FALSE(destroy_window(window));
    // One entry, although destroy_window was called three times: the refused calls must not reach
    // the procedure.
    EXPECT_EQ(log.ids(), std::vector<MessageId>{WM_DESTROY});
}

TEST(DestroyWindow, AWindowMayDestroyItselfWhileHandlingAMessage)
{
    MessageQueue queue;
    bool destroyed = false;
    WindowHandle window;
    window = register_window([&](WindowHandle w, MessageId m, WParam, LParam) -> LResult {
        if (m == WM_CLOSE)
            destroyed = destroy_window(w);
        return 7;
    });
    // The window belongs to this thread, so the procedure runs inside the call without a loop. Its
    // result must come back although the window ends while the procedure is still running.
    EXPECT_EQ(send_message(window, WM_CLOSE, 0, 0), 7);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(is_window(window));
}

TEST(RegisterWindow, NeedsAQueueAndAProcedure)
{
    // This thread has no queue, so there is nothing that could deliver messages to a window.
    std::jthread([] {
        EXPECT_FALSE(register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 0; }));
    }).join();
    MessageQueue queue;
    // Here the queue exists, so the null procedure is what gets refused.
    EXPECT_FALSE(register_window(nullptr));
}

TEST(RegisterWindow, HandlesAreNeverReused)
{
    MessageQueue queue;
    const auto proc = [](WindowHandle, MessageId, WParam, LParam) -> LResult { return 0; };
    const WindowHandle first = register_window(proc);
    ASSERT_TRUE(destroy_window(first));
    const WindowHandle second = register_window(proc);
    EXPECT_NE(first, second);
    // With a reused value, a message meant for the first window would reach the second.
    EXPECT_FALSE(is_window(first));
    EXPECT_FALSE(post_message(first, kNote, 0, 0));
    EXPECT_LE(second.value, 0x7FFFFFFFu) << "printable as an int";
}

TEST(MessageQueue, EndingTheQueueRemovesItsWindows)
{
    WindowHandle window;
    ThreadId thread = 0;
    // Joined on the spot, so the queue has ended and both variables can be read when the next line
    // runs.
    std::jthread([&] {
        MessageQueue queue;
        thread = queue.thread_id();
        EXPECT_EQ(MessageQueue::current(), &queue);
        // The window is never destroyed by hand; the end of the queue has to do it.
        window = register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 0; });
    }).join();
    EXPECT_FALSE(is_window(window));
    EXPECT_FALSE(post_message(window, kNote, 0, 0));
    EXPECT_FALSE(post_thread_message(thread, kNote, 0, 0));
    // The current queue belongs to a thread, and this test makes none on its own.
    EXPECT_EQ(MessageQueue::current(), nullptr);
}

TEST(ThreadMessage, ReachesTheThreadsHandlerInOrderWithPostedMessages)
{
    MessageLog log;
    WindowHandle window;
    UiThread ui([&](MessageQueue& queue) {
        window = register_window(queuetest::recording_proc(log));
        // Messages posted to the thread have no window procedure to go to, so this handler
        // receives them.
        queue.set_thread_message_handler([&](const Message& m) {
            log.add(m.window, m.message, m.wparam, m.lparam);
        });
    });

    ASSERT_TRUE(post_message(window, kNote, 1, 0));
    ASSERT_TRUE(post_thread_message(ui.id(), 0x3524, 2, 3));
    ASSERT_TRUE(post_message(window, kNote, 4, 0));
    // WM_QUIT posted to the thread ends the loop with wparam as its code. It reaches no handler,
    // which is why three entries are expected and not four.
    ASSERT_TRUE(post_thread_message(ui.id(), WM_QUIT, 5, 0));
    EXPECT_EQ(ui.join(), 5);

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    // An empty handle marks a message that was sent to the thread and not to a window.
    EXPECT_EQ(entries[1].message.window, WindowHandle{});
    EXPECT_EQ(entries[1].message.message, 0x3524u);
    EXPECT_EQ(entries[1].message.wparam, 2u);
    EXPECT_EQ(entries[1].message.lparam, 3);
    EXPECT_EQ(entries[2].message.wparam, 4u);
}

TEST(ThreadMessage, FailsForAThreadWithoutAQueue)
{
    ThreadId plain = 0;
    // This thread has already ended when its id is used; the last check covers one that is running
    // but has no queue.
    std::jthread([&] { plain = current_thread_id(); }).join();
    EXPECT_FALSE(post_thread_message(plain, kNote, 0, 0));
    EXPECT_FALSE(post_thread_message(current_thread_id(), kNote, 0, 0));
}

} // namespace
