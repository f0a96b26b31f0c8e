/*
 * Drives the message loop, its descriptor watches, its idle handler and its nested modal loops.
 * Some tests run the queue on a second thread, where a latch tells the main thread that the loop's
 * variables are set and a join makes its results readable. Others pump the queue on the test's own
 * thread with dispatch_pending or run_modal_loop. A modal loop returns true when its predicate
 * turned false and false when a quit request ended it; run returns the code of that request.
 */
#include "queue_ui_thread.h"

#include "platform/queue/message_queue.h"
#include "platform/unique_fd.h"
#include "platform/queue/window_registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using queuetest::MessageLog;

namespace {

constexpr MessageId kNote = WM_USER + 20;

// Both ends are non-blocking, so draining with take() stops at an empty pipe instead of hanging
// the loop. If pipe2 fails, both ends stay empty.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;

    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read_end.reset(fds[0]);
            write_end.reset(fds[1]);
        }
    }
    void put(char c) const { EXPECT_EQ(::write(write_end.get(), &c, 1), 1); }
    // Gives the next byte, or -1 when there is none. The tests send plain letters, whose values
    // cannot be mistaken for that -1.
    int take() const
    {
        char c = 0;
        return ::read(read_end.get(), &c, 1) == 1 ? c : -1;
    }
};

// Counts the calling thread only, so both readings must be taken on the loop's own thread.
std::chrono::nanoseconds thread_cpu_time()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

TEST(MessageLoop, SleepsWhileThereIsNoWork)
{
    // An idle loop with a far timer and a quiet descriptor must sleep: a loop
    // that spins burns about as much CPU time as the wall time it idles.
    Pipe quiet;
    std::chrono::nanoseconds idle_cpu{};
    ThreadId loop_thread = 0;
    std::latch idle_started(1);
    std::jthread loop([&] {
        MessageQueue queue;
        const WindowHandle window = register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 0; });
        EXPECT_TRUE(set_timer(window, 1, 60s));
        // The pipe is never written to, so this callback should not run. The watch has to live
        // until run returns, or the loop would no longer be idling with a descriptor.
        FdWatch watch = queue.watch_fd(quiet.read_end.get(), POLLIN, [](short) {});
        loop_thread = queue.thread_id();
        const auto before = thread_cpu_time();
        // loop_thread is set before the count goes down, so the main thread may read it once its
        // wait returns.
        idle_started.count_down();
        EXPECT_EQ(queue.run(), 4);
        idle_cpu = thread_cpu_time() - before;
    });
    idle_started.wait();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(post_thread_message(loop_thread, WM_QUIT, 4, 0));
    loop.join();
    // The loop idles for about 500 ms and a spinning one would use most of that as CPU time, so
    // 100 ms separates the two with room to spare.
    EXPECT_LT(idle_cpu, 100ms);
}

TEST(MessageLoop, WatchedDescriptorWakesTheLoopOnItsThread)
{
    Pipe pipe;
    std::vector<int> read_bytes;
    ThreadId loop_thread = 0;
    ThreadId callback_thread = 0;
    bool watch_ended = false;
    int exit_code = 0;
    std::latch watching(1);
    std::jthread loop([&] {
        MessageQueue queue;
        // Declared before it is assigned so that the callback can capture it by reference and
        // reset it.
        FdWatch watch;
        watch = queue.watch_fd(pipe.read_end.get(), POLLIN, [&](short revents) {
            EXPECT_TRUE(revents & POLLIN);
            callback_thread = current_thread_id();
            // Reads until the pipe is empty. The two bytes may arrive in one call or in two, and
            // the collected result is the same.
            for (int c; (c = pipe.take()) >= 0;)
                read_bytes.push_back(c);
            if (!read_bytes.empty() && read_bytes.back() == 'q') {
                watch.reset(); // a callback may end its own watch
                queue.post_quit(9);
            }
        });
        loop_thread = queue.thread_id();
        watching.count_down();
        exit_code = queue.run();
        // Must be read here, since the watch ends with this thread's function.
        watch_ended = !watch;
    });
    watching.wait();
    pipe.put('a');
    pipe.put('q');
    loop.join();
    EXPECT_EQ(exit_code, 9);
    EXPECT_EQ(read_bytes, (std::vector<int>{'a', 'q'}));
    EXPECT_EQ(callback_thread, loop_thread);
    EXPECT_TRUE(watch_ended);
}

TEST(MessageLoop, EndedWatchIsNoLongerCalled)
{
    MessageQueue queue;
    Pipe pipe;
    int calls = 0;
    FdWatch watch = queue.watch_fd(pipe.read_end.get(), POLLIN, [&](short) { ++calls; });
    pipe.put('x');
    // The callback leaves the byte unread, so the descriptor stays readable, yet one pass calls it
    // just once.
    EXPECT_EQ(queue.dispatch_pending(), 1u);
    EXPECT_EQ(calls, 1); // level-triggered: called until read
    watch.reset();
    // The byte is still in the pipe, as the take() below shows, so it is the ended watch that
    // keeps this at zero.
    EXPECT_EQ(queue.dispatch_pending(), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pipe.take(), 'x');
}

TEST(MessageLoop, AWatchMayOutliveItsQueue)
{
    Pipe pipe;
    FdWatch watch;
    {
        // The queue ends at the closing brace while the watch, declared outside, still refers to
        // it.
        MessageQueue queue;
        watch = queue.watch_fd(pipe.read_end.get(), POLLIN, [](short) {});
        ASSERT_TRUE(watch);
    }
    watch.reset(); // ends nothing, touches nothing that is gone
    EXPECT_FALSE(watch);
}

TEST(MessageLoop, IdleHandlerRunsOnceTheQueueIsEmpty)
{
    // Painting deferred to the idle handler: many invalidating messages,
    // one paint after the last of them.
    MessageQueue queue;
    int invalidated = 0;
    std::vector<int> painted_at;
    const WindowHandle window = register_window([&](WindowHandle, MessageId m, WParam, LParam) -> LResult {
        if (m == kNote)
            ++invalidated;
        return 0;
    });
    queue.set_idle_handler([&] {
        // Skips the paint when nothing is invalid or the present count was already painted.
        // Without this, a second idle call would add another entry for the same count.
        if (invalidated == 0 || (!painted_at.empty() && painted_at.back() == invalidated))
            return false;
        painted_at.push_back(invalidated);
        return true;
    });
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(post_message(window, kNote, 0, 0));
    queue.dispatch_pending();
    EXPECT_EQ(painted_at, std::vector<int>{3});

    // In a running loop too, before it goes to sleep.
    std::jthread other([&] { post_message(window, kNote, 0, 0); });
    // Joined first, so the message is already queued when the modal loop starts and the loop must
    // still go idle to paint.
    other.join();
    // The predicate turns false when the second paint is recorded, which makes the result true.
    EXPECT_TRUE(queue.run_modal_loop([&] { return painted_at.size() < 2; }));
    EXPECT_EQ(painted_at, (std::vector<int>{3, 4}));
}

TEST(ModalLoop, WakeFromAnotherThreadRechecksThePredicate)
{
    MessageQueue queue;
    std::atomic<bool> done = false;
    std::jthread other([&] {
        std::this_thread::sleep_for(20ms);
        // Set before the wake: the other way round, the loop could recheck, still see false and
        // sleep on with nothing left to wake it.
        done = true;
        queue.wake();
    });
    // No message is ever posted here, so the wake alone gets the loop to look at its predicate
    // again.
    EXPECT_TRUE(queue.run_modal_loop([&] { return !done.load(); }));
}

TEST(ModalLoop, QuitEndsEveryNestedLoopWithItsCode)
{
    MessageQueue queue;
    std::vector<bool> nested_results;
    // run handles kNote, which posts a second message and enters a modal loop. That loop handles
    // the second message, which asks for quit with code 6 and enters another. The innermost loop
    // returns false first, then the outer one, and run still gets the 6, so no nested loop may use
    // the request up.
    const WindowHandle window = register_window([&](WindowHandle w, MessageId m, WParam, LParam) -> LResult {
        if (m == kNote) {
            post_message(w, WM_USER + 21, 0, 0);
            nested_results.push_back(queue.run_modal_loop([] { return true; }));
        } else if (m == WM_USER + 21) {
            queue.post_quit(6);
            nested_results.push_back(queue.run_modal_loop([] { return true; }));
        }
        return 0;
    });
    ASSERT_TRUE(post_message(window, kNote, 0, 0));
    EXPECT_EQ(queue.run(), 6);
    EXPECT_EQ(nested_results, (std::vector<bool>{false, false}));
}

TEST(ModalLoop, EndsWhenItsWindowIsDestroyedByAMessage)
{
    // The way a modal dialog runs: until its own window is gone.
    MessageQueue queue;
    MessageLog log;
    const WindowHandle dialog = register_window([&](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
        log.add(w, m, wp, lp);
        if (m == WM_CLOSE)
            destroy_window(w);
        return 0;
    });
    ASSERT_TRUE(post_message(dialog, kNote, 0, 0));
    ASSERT_TRUE(post_message(dialog, WM_CLOSE, 0, 0));
    // Queued behind WM_CLOSE, so its window is gone before its turn comes and it must be dropped.
    ASSERT_TRUE(post_message(dialog, kNote, 1, 0));
    EXPECT_TRUE(queue.run_modal_loop([&] { return is_window(dialog); }));
    // The first kNote is handled, the second is not, and WM_DESTROY arrives from within the
    // handling of WM_CLOSE.
    EXPECT_EQ(log.ids(), (std::vector<MessageId>{kNote, WM_CLOSE, WM_DESTROY}));
}

TEST(MessageQueue, DispatchPendingLeavesTheQuitRequestForTheLoop)
{
    MessageQueue queue;
    MessageLog log;
    const WindowHandle window = register_window(queuetest::recording_proc(log));
    ASSERT_TRUE(post_message(window, kNote, 0, 0));
    queue.post_quit(2);
    ASSERT_TRUE(post_message(window, kNote, 1, 0));

    // Messages posted before and after the request are handled before it.
    EXPECT_EQ(queue.dispatch_pending(), 2u);
    Message msg;
    // The quit request is still pending, but peek_message does not report it as a message.
    EXPECT_FALSE(queue.peek_message(msg));
    // get_message answers false for the quit request and fills in the message, with the exit code
    // in wparam.
    EXPECT_FALSE(queue.get_message(msg));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wparam, 2u);
}

} // namespace
