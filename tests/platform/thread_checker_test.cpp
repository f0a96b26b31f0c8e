#include "platform/queue/message_queue.h"
#include "platform/thread_checker.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <thread>

using namespace platform;

namespace {

// Runs `call` on a thread of its own and waits for it.
void on_other_thread(const std::function<void()>& call)
{
    std::thread(call).join();
}

class ThreadCheckerDeathTest : public ::testing::Test {
protected:
    // The child re-runs the test from the start instead of forking a
    // process that already has threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void owner_only_work(const ThreadChecker& checker)
{
    checker.check();
}

TEST(ThreadChecker, TheConstructingThreadOwnsItAndOthersDoNot)
{
    ThreadChecker checker;
    EXPECT_TRUE(checker.on_owner_thread());
    checker.check();
    bool other_owns = true;
    on_other_thread([&] { other_owns = checker.on_owner_thread(); });
    EXPECT_FALSE(other_owns);

    // A checker made on another thread belongs to that thread.
    bool maker_owns = false;
    std::uint32_t maker_owner = 0;
    ThreadChecker* made = nullptr;
    on_other_thread([&] {
        made = new ThreadChecker;
        maker_owns = made->on_owner_thread();
        maker_owner = made->owner();
    });
    EXPECT_TRUE(maker_owns);
    EXPECT_FALSE(made->on_owner_thread());
    EXPECT_NE(maker_owner, checker.owner());
    delete made;
}

TEST_F(ThreadCheckerDeathTest, ACallFromAnotherThreadAbortsNamingTheFunction)
{
    ThreadChecker checker;
    EXPECT_DEATH(on_other_thread([&] { owner_only_work(checker); }),
                 "owner_only_work.* called on thread [0-9]+; it belongs to thread [0-9]+");
}

// Every member of a queue that is not for any thread stops a caller from
// another thread before it touches the queue's state. The message names the
// function (and its class, where the compiler's library can tell it).
TEST_F(ThreadCheckerDeathTest, QueueMembersOfTheOwnerAbortOnAnotherThread)
{
    struct Case {
        const char* function;
        std::function<void(MessageQueue&)> call;
    };
    const Case cases[] = {
        {"dispatch_pending", [](MessageQueue& q) { q.dispatch_pending(); }},
        {"peek_message", [](MessageQueue& q) { Message m; q.peek_message(m); }},
        {"get_message", [](MessageQueue& q) { Message m; q.get_message(m); }},
        {"dispatch_message", [](MessageQueue& q) { q.dispatch_message(Message{}); }},
        {"run", [](MessageQueue& q) { q.run(); }},
        {"run_modal_loop", [](MessageQueue& q) { q.run_modal_loop([] { return false; }); }},
        {"post_quit", [](MessageQueue& q) { q.post_quit(3); }},
        {"set_idle_handler", [](MessageQueue& q) { q.set_idle_handler(nullptr); }},
        {"set_thread_message_handler", [](MessageQueue& q) { q.set_thread_message_handler(nullptr); }},
        {"watch_fd", [](MessageQueue& q) { q.watch_fd(STDIN_FILENO, POLLIN, [](short) {}); }},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                MessageQueue queue;
                on_other_thread([&] { c.call(queue); });
            },
            std::string(c.function) + ".* called on thread")
            << c.function;
    }
}

TEST_F(ThreadCheckerDeathTest, AQueueDestroyedOnAnotherThreadAborts)
{
    EXPECT_DEATH(
        {
            auto* queue = new MessageQueue;
            on_other_thread([&] { delete queue; });
        },
        "~MessageQueue.* called on thread");
}

TEST(ThreadChecker, AnyThreadMayWakeAQueueAndAskItsThreadAndClock)
{
    MessageQueue queue;
    ThreadId seen = 0;
    on_other_thread([&] {
        queue.wake();
        seen = queue.thread_id();
        queue.clock().now();
    });
    EXPECT_EQ(seen, current_thread_id());
    // The owner takes the wake-up as work done by nobody: nothing queued.
    EXPECT_EQ(queue.dispatch_pending(), 0u);
}

} // namespace
