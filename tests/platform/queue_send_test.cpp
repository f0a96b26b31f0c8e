#include "queue_ui_thread.h"

#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

using namespace platform;
using queuetest::MessageLog;
using queuetest::UiThread;

namespace {

constexpr MessageId kPing = WM_USER + 1;
constexpr MessageId kBlock = WM_USER + 2;

TEST(SendMessage, OnTheOwnerThreadCallsTheProcedureDirectly)
{
    MessageQueue queue;
    MessageLog log;
    const WindowHandle window = register_window(queuetest::recording_proc(log, 42));
    ASSERT_TRUE(window);

    // No loop runs here: only a direct call can produce the answer.
    EXPECT_EQ(send_message(window, kPing, 7, -3), 42);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message.wparam, 7u);
    EXPECT_EQ(entries[0].message.lparam, -3);
    EXPECT_EQ(entries[0].thread, current_thread_id());
}

TEST(SendMessage, FromAnotherThreadWaitsForTheOwnersAnswer)
{
    std::wstring copied;
    WindowHandle window;
    ThreadId handled_on = 0;
    UiThread ui([&](MessageQueue&) {
        window = register_window([&](WindowHandle, MessageId m, WParam, LParam lp) -> LResult {
            if (m != kPing)
                return 0;
            handled_on = current_thread_id();
            // The sender's data stays valid until the answer: it waits.
            copied = reinterpret_cast<const wchar_t*>(lp);
            return 1234;
        });
    });

    const std::wstring text = L"正在下载文件";
    EXPECT_EQ(send_message(window, kPing, 0, reinterpret_cast<LParam>(text.c_str())), 1234);
    EXPECT_EQ(copied, text);
    EXPECT_EQ(handled_on, ui.id());
}

TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    // Window A (thread A) answers kPing by sending kPing to B; B's window
    // answers by sending kBlock back to A, which A must handle while it is
    // itself waiting for B.
    WindowHandle a;
    WindowHandle b;
    UiThread thread_b([&](MessageQueue&) {
        b = register_window([&](WindowHandle, MessageId m, WParam, LParam) -> LResult {
            if (m != kPing)
                return 0;
            const auto back = send_message(a, kBlock, 0, 0);
            return back ? *back + 1 : -1;
        });
    });
    UiThread thread_a([&](MessageQueue&) {
        a = register_window([&](WindowHandle, MessageId m, WParam, LParam) -> LResult {
            if (m == kBlock)
                return 10;
            if (m != kPing)
                return 0;
            const auto answer = send_message(b, kPing, 0, 0);
            return answer ? *answer + 100 : -1;
        });
    });

    EXPECT_EQ(send_message(a, kPing, 0, 0), 111);
}

TEST(SendMessage, SentMessagesAreHandledBeforePostedOnes)
{
    MessageLog log;
    WindowHandle window;
    std::latch blocked(1);
    std::latch release(1);
    UiThread ui([&](MessageQueue&) {
        window = register_window([&](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
            if (m == kBlock) {
                blocked.count_down();
                release.wait();
            }
            log.add(w, m, wp, lp);
            return 0;
        });
    });

    ASSERT_TRUE(post_message(window, kBlock, 0, 0));
    ASSERT_TRUE(post_message(window, kPing, 1, 0));
    blocked.wait();
    // A sender with a queue of its own shows, by handling a probe sent to
    // it, that its message is queued behind the blocked handler.
    WindowHandle probe;
    std::latch probe_ready(1);
    std::latch sender_waiting(1);
    std::jthread sender([&] {
        MessageQueue own;
        probe = register_window([&](WindowHandle, MessageId, WParam, LParam) -> LResult {
            sender_waiting.count_down();
            return 0;
        });
        probe_ready.count_down();
        EXPECT_EQ(send_message(window, kPing, 2, 0), 0);
    });
    probe_ready.wait();
    EXPECT_TRUE(send_message(probe, kPing, 0, 0));
    sender_waiting.wait();
    release.count_down();
    sender.join();
    // The quit request comes after the posted messages.
    ASSERT_TRUE(post_thread_message(ui.id(), WM_QUIT, 0, 0));
    ui.join();

    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].message.message, kBlock);
    EXPECT_EQ(entries[1].message.wparam, 2u) << "the sent message comes first";
    EXPECT_EQ(entries[2].message.wparam, 1u);
}

TEST(SendMessage, NestedModalLoopHandlesMessagesSentFromAnotherThread)
{
    std::atomic<int> value = 0;
    std::atomic<bool> modal_returned = false;
    std::latch in_handler(1);
    WindowHandle window;
    UiThread ui([&](MessageQueue& queue) {
        window = register_window([&](WindowHandle, MessageId m, WParam wp, LParam) -> LResult {
            if (m == kBlock) {
                // A modal dialog inside a handler: runs until a sent message
                // sets the value.
                in_handler.count_down();
                const bool ended_normally = queue.run_modal_loop([&] { return value.load() == 0; });
                modal_returned = ended_normally;
            } else if (m == kPing) {
                value = static_cast<int>(wp);
                return 5;
            }
            return 0;
        });
    });

    ASSERT_TRUE(post_message(window, kBlock, 0, 0));
    in_handler.wait();
    EXPECT_EQ(send_message(window, kPing, 9, 0), 5);
    // The modal loop ends after the message that changed its predicate.
    EXPECT_EQ(send_message(window, WM_USER + 9, 0, 0), 0);
    EXPECT_TRUE(modal_returned.load());
    EXPECT_EQ(value.load(), 9);
}

// A window that ends while a send to it waits in its queue: the sender
// must be released with a failure, and the message never handled. The
// target's thread never runs a loop, so the message stays queued.
enum class TargetEnd { window_destroyed, queue_ended };

class SendReleasedTest : public ::testing::TestWithParam<TargetEnd> {};

TEST_P(SendReleasedTest, WaitingSenderIsReleasedWhenTheTargetEnds)
{
    MessageLog log;
    WindowHandle target;
    std::latch target_ready(1);
    std::latch send_queued(1);
    std::jthread target_thread([&] {
        MessageQueue queue;
        target = register_window(queuetest::recording_proc(log));
        target_ready.count_down();
        send_queued.wait();
        if (GetParam() == TargetEnd::window_destroyed) {
            EXPECT_TRUE(destroy_window(target));
            queue.dispatch_pending();
        }
    });
    target_ready.wait();

    std::optional<LResult> result = 0;
    WindowHandle sender_window;
    std::latch sender_ready(1);
    std::jthread sender([&] {
        MessageQueue own;
        sender_window = register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 0; });
        sender_ready.count_down();
        result = send_message(target, kPing, 0, 0);
    });
    sender_ready.wait();
    // Answered only once the sender is inside its wait, i.e. its message to
    // the target is queued.
    ASSERT_TRUE(send_message(sender_window, kPing, 0, 0));
    send_queued.count_down();
    sender.join();
    target_thread.join();

    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(is_window(target));
    for (const auto& entry : log.entries())
        EXPECT_NE(entry.message.message, kPing);
}

INSTANTIATE_TEST_SUITE_P(Ends, SendReleasedTest,
                         ::testing::Values(TargetEnd::window_destroyed, TargetEnd::queue_ended));

TEST(SendMessage, SenderWithoutQueueIsReleasedWhenTheQueueEnds)
{
    WindowHandle target;
    std::latch target_ready(1);
    std::latch sending(1);
    std::jthread target_thread([&] {
        MessageQueue queue;
        target = register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 1; });
        target_ready.count_down();
        sending.wait();
    });
    target_ready.wait();

    // Whether the send is queued before the queue ends or finds it gone, it
    // must come back with a failure rather than hang.
    sending.count_down();
    EXPECT_FALSE(send_message(target, kPing, 0, 0).has_value());
    target_thread.join();
}

TEST(SendMessage, FailsAtOnceForWindowsThatAreGone)
{
    MessageQueue queue;
    const WindowHandle window = register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 1; });
    ASSERT_TRUE(destroy_window(window));
    EXPECT_FALSE(send_message(window, kPing, 0, 0).has_value());
    EXPECT_FALSE(send_message(WindowHandle{}, kPing, 0, 0).has_value());
    // From a thread without a queue too, where a queued send would hang.
    std::jthread other([&] { EXPECT_FALSE(send_message(window, kPing, 0, 0).has_value()); });
}

// A window destroyed while another thread's send to it is on its way (the
// sender has found the window but not yet queued the message): the send
// must still fail at once, although the window's thread pumps no more, as
// a thread joining its workers at shutdown does not.
TEST(SendMessage, ASendRacingTheWindowsDestructionFailsWithoutTheOwnerPumping)
{
    constexpr int kRounds = 2000;
    MessageQueue queue;
    std::mutex lock;
    std::condition_variable changed;
    int round_asked = 0, round_done = 0;
    WindowHandle window;
    std::jthread sender([&] {
        for (int round = 1; round <= kRounds; ++round) {
            WindowHandle target;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return round_asked >= round; });
                target = window;
            }
            send_message(target, kPing, 0, 0);
            {
                std::lock_guard guard(lock);
                round_done = round;
            }
            changed.notify_all();
        }
    });
    int stuck = 0;
    for (int round = 1; round <= kRounds; ++round) {
        {
            std::lock_guard guard(lock);
            window = register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 1; });
            round_asked = round;
        }
        changed.notify_all();
        ASSERT_TRUE(destroy_window(window));
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(2), [&] { return round_done >= round; })) {
            ++stuck;
            guard.unlock();
            queue.dispatch_pending();  // releases it, so that the test ends
            guard.lock();
            changed.wait(guard, [&] { return round_done >= round; });
        }
    }
    EXPECT_EQ(stuck, 0) << "sends left waiting in the queue of a window that was gone";
}

} // namespace
