/*
 * Checks the timers of message queue windows, mostly on a clock moved by hand, so that exact
 * expiry times can be tested without waiting for them. The fixture keeps clock, queue, log and
 * window on the test thread: a test sets a timer, `advance` moves the clock and dispatches, and
 * the window procedure logs what arrives. Two tests run the queue on a thread of its own instead,
 * one to show that moving the clock wakes a sleeping loop, one with the real clock. The last test
 * covers the manual clock alone.
 */
#include "queue_ui_thread.h"

#include "platform/queue/clock.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using queuetest::MessageLog;
using queuetest::UiThread;

namespace {

// A queue on the test thread, timed by a manual clock, with one recording
// window: the test moves time and then lets the queue do what is due.
class TimerTest : public ::testing::Test {
protected:
    // Members are initialised in this order, and it matters: the queue takes the clock, and the
    // window is registered once the queue exists on this thread, with a procedure that refers to
    // `log`.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MessageQueue queue{clock};
    MessageLog log;
    WindowHandle window = register_window(queuetest::recording_proc(log));

    // The timer ids that fired after moving the clock by `by`.
    std::vector<WParam> advance(std::chrono::milliseconds by)
    {
        // Remembering the log's length limits the result to this step, so earlier entries do not
        // count again.
        const auto seen = log.entries().size();
        clock->advance(by);
        queue.dispatch_pending();
        std::vector<WParam> fired;
        const auto entries = log.entries();
        for (auto i = seen; i < entries.size(); ++i) {
            // Whatever arrives in this step has to be a timer message; anything else left pending
            // in the queue fails the test here.
            EXPECT_EQ(entries[i].message.message, WM_TIMER);
            EXPECT_EQ(entries[i].message.lparam, 0);
            fired.push_back(entries[i].message.wparam);
        }
        return fired;
    }
};

using Ids = std::vector<WParam>;

TEST_F(TimerTest, RepeatsEveryPeriodUntilKilled)
{
    ASSERT_TRUE(set_timer(window, 2803, 1000ms));
    EXPECT_EQ(advance(999ms), Ids{});
    // The deadline itself counts as due: silent at 999, fired at exactly 1000.
    EXPECT_EQ(advance(1ms), Ids{2803});
    EXPECT_EQ(advance(500ms), Ids{});
    EXPECT_EQ(advance(500ms), Ids{2803});
    EXPECT_EQ(advance(1000ms), Ids{2803});

    EXPECT_TRUE(kill_timer(window, 2803));
    EXPECT_EQ(advance(5000ms), Ids{});
    EXPECT_FALSE(kill_timer(window, 2803));
}

TEST_F(TimerTest, MissedPeriodsFoldIntoOneAndKeepTheCadence)
{
    ASSERT_TRUE(set_timer(window, 1, 1000ms));
    // The deadlines at 1000, 2000 and 3000 have all passed, yet one message arrives. The next step
    // ends at 3999 and has to be silent.
    EXPECT_EQ(advance(3500ms), Ids{1});
    EXPECT_EQ(advance(499ms), Ids{});
    EXPECT_EQ(advance(1ms), Ids{1}); // at 4000, not 4500
}

TEST_F(TimerTest, SettingTheSameIdAgainRestartsIt)
{
    ASSERT_TRUE(set_timer(window, 2801, 1000ms));
    EXPECT_EQ(advance(600ms), Ids{});
    // Set again at 600, the timer is now due at 5600. The old deadline of 1000 falls into the next
    // step, which ends at 5599 and must stay silent.
    ASSERT_TRUE(set_timer(window, 2801, 5000ms));
    EXPECT_EQ(advance(4999ms), Ids{});
    EXPECT_EQ(advance(1ms), Ids{2801});
}

TEST_F(TimerTest, TimersOfOneWindowRunSideBySide)
{
    ASSERT_TRUE(set_timer(window, 2803, 1000ms));
    ASSERT_TRUE(set_timer(window, 2802, 3000ms));
    std::vector<Ids> fired;
    for (int second = 0; second < 6; ++second) {
        Ids ids = advance(1000ms);
        std::sort(ids.begin(), ids.end()); // timers due together come in either order
        fired.push_back(ids);
    }
    // Seconds 1 to 6: 2803 fires in each, 2802 joins it at 3 and 6.
    EXPECT_EQ(fired, (std::vector<Ids>{{2803}, {2803}, {2802, 2803}, {2803}, {2803}, {2802, 2803}}));
}

TEST_F(TimerTest, ADueTimerKilledBeforeItIsTakenIsNotDelivered)
{
    ASSERT_TRUE(set_timer(window, 5, 1000ms));
    clock->advance(1000ms);
    // The timer is already due but nothing has been dispatched. Killing it still succeeds and
    // takes the pending expiry with it.
    EXPECT_TRUE(kill_timer(window, 5));
    queue.dispatch_pending();
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(TimerTest, PostedMessagesGoBeforeDueTimers)
{
    ASSERT_TRUE(set_timer(window, 5, 1000ms));
    // The timer falls due before the message is posted, so the expected order cannot come from
    // which was ready first.
    clock->advance(1000ms);
    ASSERT_TRUE(post_message(window, WM_USER, 0, 0));
    queue.dispatch_pending();
    EXPECT_EQ(log.ids(), (std::vector<MessageId>{WM_USER, WM_TIMER}));
}

TEST_F(TimerTest, EndWithTheirWindow)
{
    ASSERT_TRUE(set_timer(window, 5, 1000ms));
    ASSERT_TRUE(destroy_window(window));
    // `advance` would report a WM_DESTROY that arrived during this step, so the window must have
    // received it inside `destroy_window`.
    EXPECT_EQ(advance(1000ms), Ids{});
    EXPECT_EQ(log.ids(), std::vector<MessageId>{WM_DESTROY});
    EXPECT_FALSE(set_timer(window, 5, 1000ms));
    EXPECT_FALSE(kill_timer(window, 5));
}

TEST_F(TimerTest, PeriodsOutsideTheLimitsAreKeptWithinThem)
{
    // Zero and negative periods become 10 ms, and the largest possible one becomes 0x7FFFFFFF ms,
    // which also keeps the sum of current time and period from overflowing.
    const struct {
        std::chrono::milliseconds asked;
        std::chrono::milliseconds fires_after;
    } cases[] = {
        {0ms, 10ms},
        {-5ms, 10ms},
        {std::chrono::milliseconds::max(), std::chrono::milliseconds(0x7FFFFFFF)},
    };
    WParam id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.count());
        ASSERT_TRUE(set_timer(window, ++id, c.asked));
        EXPECT_EQ(advance(c.fires_after - 1ms), Ids{});
        EXPECT_EQ(advance(1ms), Ids{id});
        // Without this, a 10 ms timer would still be running and would fire in the next case's
        // steps, which expect nothing or another id.
        ASSERT_TRUE(kill_timer(window, id));
    }
}

TEST(Timer, AdvancingTheClockWakesASleepingLoop)
{
    // The 5000 ms time-out of a channel start, run without waiting 5 s: the
    // loop sleeps with no real-time deadline until the clock moves.
    auto clock = std::make_shared<ManualClock>();
    MessageLog log;
    WindowHandle window;
    UiThread ui(
        [&](MessageQueue& queue) {
            // The handler runs long after the setup function has returned. The explicit capture
            // binds to the queue object itself, which lives until the thread's loop has ended, and
            // not to the setup's parameter.
            window = register_window([&, &queue = queue](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
                log.add(w, m, wp, lp);
                if (m == WM_TIMER) {
                    kill_timer(w, wp);
                    queue.post_quit(1);
                }
                return 0;
            });
            set_timer(window, 2801, 5000ms);
        },
        clock);
    // The UiThread constructor returns after its setup has run, so the timer was set at the
    // clock's starting time and the two steps add up to exactly its 5000 ms.
    clock->advance(4999ms);
    clock->advance(1ms);
    EXPECT_EQ(ui.join(), 1);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message.message, WM_TIMER);
    EXPECT_EQ(entries[0].message.wparam, 2801u);
    EXPECT_EQ(entries[0].thread, ui.id());
}

TEST(Timer, SetFromAnotherThreadFiresOnTheOwnerWithTheRealClock)
{
    MessageLog log;
    WindowHandle window;
    UiThread ui([&](MessageQueue& queue) {
        window = register_window([&, &queue = queue](WindowHandle w, MessageId m, WParam wp, LParam lp) -> LResult {
            log.add(w, m, wp, lp);
            // The message was logged just before, so it is included in the count: the loop is
            // asked to quit while handling the third one.
            if (m == WM_TIMER && log.entries().size() == 3)
                queue.post_quit(0);
            return 0;
        });
    });
    // The loop sleeps without a deadline until the timer exists.
    ASSERT_TRUE(set_timer(window, 4586, 10ms));
    EXPECT_EQ(ui.join(), 0);
    for (const auto& entry : log.entries()) {
        EXPECT_EQ(entry.message.wparam, 4586u);
        EXPECT_EQ(entry.thread, ui.id());
    }
}

TEST(ManualClock, StandsStillUntilAdvanced)
{
    ManualClock clock;
    const auto start = clock.now();
    // No length of real waiting brings a manual clock forward, hence no value for a future time; a
    // time already reached needs no waiting, hence 0.
    EXPECT_EQ(clock.real_wait_until(start + 1s), std::nullopt);
    EXPECT_EQ(clock.real_wait_until(start), 0ms);
    int jumps = 0;
    {
        ClockSubscription subscription = clock.subscribe([&] { ++jumps; });
        clock.advance(250ms);
        // Such a call does not notify subscribers either: the count at the end is 1, from the 250
        // ms step alone.
        clock.advance(-5ms); // time never goes back
        EXPECT_EQ(clock.now() - start, 250ms);
    }
    clock.advance(1ms);
    EXPECT_EQ(jumps, 1) << "no calls after the subscription ended";
}

} // namespace
