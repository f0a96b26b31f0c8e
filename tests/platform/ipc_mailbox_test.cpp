/*
 * Sends messages through mailbox sockets, mostly from a child sender process, and checks that they
 * arrive complete, on the right thread and with the right sender process id. A window test opens a
 * mailbox on a folder, sends, and then pumps this thread's queue until a window procedure has
 * recorded the message. The mailbox must be open before the send and stay alive until pumping
 * ends, because a send to a closed one fails. The thread-mailbox test runs its own queue on a
 * second thread instead, and the last tests cover refused opens and failed sends.
 */
#include "ipc_fixture.h"

#include "child_process.h"

#include "platform/files.h"
#include "platform/ipc/remote_send.h"
#include "platform/queue/message_sender.h"
#include "queue_ui_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace platform;
using namespace platform::ipc;
using ipctest::Delivery;
using ipctest::IpcTest;

namespace {

// The child sender gets this number as the text "0x3600" on its command line, so the two must
// change together.
constexpr MessageId enhanced_report = 0x3600;
constexpr MessageId green_quit = 0x3524;

// Counts processor time of the calling thread only, so time spent asleep adds almost nothing while
// a polling loop shows up. Both readings of a measurement must be taken on the thread being
// measured.
std::chrono::nanoseconds thread_cpu_time()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace

TEST_F(IpcTest, MessagesFromAnotherProcessReachTheWindowWithTheSendersProcessId)
{
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    const std::string self = std::to_string(::getpid());
    const std::string folder_text = dir_.path();

    // The sender parses its numbers with base 0, so "0x3600" is read as hexadecimal and "-5" keeps
    // its sign all the way to lparam.
    const auto report = run_sender({"post", folder_text, self, window_text(), "0x3600", "1080", "-5"});
    const auto text = run_sender({"copy", folder_text, self, window_text(), "7", "qxsocks:1080"});
    const auto empty = run_sender({"copy", folder_text, self, window_text(), "0", ""});
    ASSERT_EQ(report.exit_code, 0);
    ASSERT_EQ(text.exit_code, 0);
    ASSERT_EQ(empty.exit_code, 0);
    ASSERT_TRUE(pump_until([&] { return received_.size() >= 3; }));

    // The wait above accepts three or more, so this exact count catches a duplicate and also
    // guards the indexing below.
    ASSERT_EQ(received_.size(), 3u);
    EXPECT_EQ(received_[0].message, enhanced_report);
    EXPECT_EQ(received_[0].wparam, 1080u);
    EXPECT_EQ(received_[0].lparam, -5);
    EXPECT_EQ(received_[0].sender, report.pid);

    EXPECT_EQ(received_[1].message, WM_COPYDATA);
    EXPECT_EQ(received_[1].bytes, "qxsocks:1080");
    EXPECT_EQ(received_[1].dw_data, 7u);
    EXPECT_EQ(received_[1].sender, text.pid);

    EXPECT_EQ(received_[2].message, WM_COPYDATA);
    EXPECT_EQ(received_[2].bytes, "");
    EXPECT_EQ(received_[2].sender, empty.pid);
}

TEST_F(IpcTest, CopiedDataStaysValidWhileTheWindowProcedureRunsNestedLoops)
{
    // The procedure runs a loop of its own before it reads the data, the
    // way a window that shows a message box first would; a second report
    // arrives meanwhile. Each must still read its own bytes.
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    std::vector<std::string> read_after_nested_loop;
    WindowHandle window;
    // The lambda captures window by reference and sends to it, which works because the procedure
    // first needs it during pumping, after this assignment.
    window = register_window([&](WindowHandle, MessageId message, WParam, LParam lparam) -> LResult {
        if (message != WM_COPYDATA)
            return 0;
        const auto* data = reinterpret_cast<const CopyDataStruct*>(lparam);
        // Both conditions stop the recursion: the nested message has 60000 bytes, not 4, so its
        // handling skips this branch and goes straight to recording.
        if (read_after_nested_loop.empty() && data->cbData == 4) {
            EXPECT_TRUE(send_remote_copydata(folder(), ::getpid(), window, 0, std::string(60000, 'b')));
            pump_until([&] { return read_after_nested_loop.size() == 1; });
        }
        read_after_nested_loop.emplace_back(static_cast<const char*>(data->lpData), data->cbData);
        return 0;
    });
    ASSERT_TRUE(send_remote_copydata(folder(), ::getpid(), window, 0, "aaaa"));
    ASSERT_TRUE(pump_until([&] { return read_after_nested_loop.size() == 2; }));
    // The order is reversed: the "aaaa" call starts first but waits in its nested loop until the
    // 60000-byte message has been recorded, and only then records its own bytes.
    EXPECT_EQ(read_after_nested_loop[0], std::string(60000, 'b'));
    EXPECT_EQ(read_after_nested_loop[1], "aaaa");
    destroy_window(window);
}

TEST_F(IpcTest, MessagesOfThisProcessReadSenderZeroAlsoInsideTheHandlingOfARemoteOne)
{
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    std::vector<pid_t> seen_by_helper;
    const WindowHandle helper = register_window([&](WindowHandle, MessageId message, WParam, LParam) -> LResult {
        if (message == WM_USER)
            seen_by_helper.push_back(current_message_sender());
        return 0;
    });
    // Starts at -1 so that a callback that never ran cannot be mistaken for sender 0 or for the
    // child's id.
    pid_t after_nested_send = -1;
    on_delivery_ = [&](const Delivery& d) {
        if (d.message != enhanced_report)
            return;
        send_message(helper, WM_USER, 0, 0);
        after_nested_send = current_message_sender();
    };

    // Posted before the child starts, which is why the local message is expected at index 0 and
    // the remote one at index 1.
    ASSERT_TRUE(post_message(recorder_, WM_USER + 1, 0, 0));
    const auto report = run_sender({"post", dir_.path(), std::to_string(::getpid()), window_text(), "0x3600", "1", "2"});
    ASSERT_EQ(report.exit_code, 0);
    ASSERT_TRUE(pump_until([&] { return received_.size() == 2; }));

    EXPECT_EQ(received_[0].sender, 0) << "a message posted in this process";
    EXPECT_EQ(received_[1].sender, report.pid);
    EXPECT_EQ(seen_by_helper, std::vector<pid_t>{0}) << "a message sent inside the remote one";
    EXPECT_EQ(after_nested_send, report.pid) << "the remote message once the nested send returned";
    EXPECT_EQ(current_message_sender(), 0) << "outside any handler";
    destroy_window(helper);
}

TEST_F(IpcTest, AMessageForAWindowOfAnotherThreadIsHandledOnThatThread)
{
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    std::mutex lock;
    std::optional<Delivery> got;
    ThreadId handled_on = 0;
    WindowHandle window;
    MessageQueue& main_queue = queue_;
    // The window is registered inside this callback so that it belongs to the UI thread. The test
    // reads window right after the construction, so it relies on the callback having finished by
    // then.
    queuetest::UiThread ui([&](MessageQueue&) {
        window = register_window([&](WindowHandle, MessageId message, WParam, LParam lparam) -> LResult {
            if (message != WM_COPYDATA)
                return 0;
            const auto* data = reinterpret_cast<const CopyDataStruct*>(lparam);
            std::lock_guard guard(lock);
            got = Delivery{message, 0, 0, current_message_sender(), data->dwData,
                           std::string(static_cast<const char*>(data->lpData), data->cbData)};
            handled_on = current_thread_id();
            // The guard is still held here, so a main thread that wakes at once waits on the mutex
            // in its predicate and then sees got and handled_on together.
            main_queue.wake(); // its loop waits for this
            return 0;
        });
    });
    const auto report =
        run_sender({"copy", dir_.path(), std::to_string(::getpid()), std::to_string(window.value), "3", "qxsocks-threadid:77"});
    ASSERT_EQ(report.exit_code, 0);
    // This thread receives the datagram; the window's thread handles it.
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard guard(lock);
        return got.has_value();
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(handled_on, ui.id());
    EXPECT_EQ(got->bytes, "qxsocks-threadid:77");
    EXPECT_EQ(got->dw_data, 3u);
    EXPECT_EQ(got->sender, report.pid);
}

TEST(IpcThreadMailbox, AnIdleLoopSleepsUntilAThreadMessageFromAnotherProcessReachesItsHandler)
{
    // A relay's quit thread: it sleeps in its loop and ends on the quit
    // message another process sends to its thread id.
    testsupport::TempDir dir;
    // Hands opened, loop_thread and socket_path to the main thread, which reads them only after
    // the wait. The results written later, such as handled and idle_cpu, are read only after the
    // join.
    std::latch idle(1);
    ThreadId loop_thread = 0;
    bool opened = false;
    Message handled;
    pid_t sender_while_handled = -1;
    std::chrono::nanoseconds idle_cpu{};
    bool socket_removed = false;
    std::string socket_path;
    std::jthread loop([&] {
        MessageQueue queue;
        {
            // The inner scope destroys the mailbox before the socket path is checked, while the
            // queue outside it outlives the mailbox. The queue comes first because opening a
            // mailbox needs one on the same thread.
            const auto mailbox = Mailbox::open_for_thread(path_from_native(dir.path()));
            opened = mailbox != nullptr;
            loop_thread = queue.thread_id();
            if (opened) {
                socket_path = mailbox->socket_path();
                queue.set_thread_message_handler([&](const Message& m) {
                    handled = m;
                    sender_while_handled = current_message_sender();
                    // Ends queue.run(); without it the join in the main thread would never return.
                    queue.post_quit(0);
                });
            }
            const auto before = thread_cpu_time();
            // Counts down even when opening failed, since the main thread would otherwise wait
            // forever. In that case the loop is skipped and the thread simply ends.
            idle.count_down();
            if (opened)
                queue.run();
            idle_cpu = thread_cpu_time() - before;
        }
        socket_removed = !path_exists(path_from_native(socket_path));
    });
    idle.wait();
    ASSERT_TRUE(opened);
    // Gives the loop time to be idle: one that polled through these 300 ms would use far more than
    // the 100 ms of processor time allowed below.
    std::this_thread::sleep_for(300ms);
    const pid_t self = ::getpid();
    EXPECT_TRUE(path_exists(path_from_native(dir.path() + "/msg-t" + std::to_string(loop_thread))));

    auto child = testsupport::ChildProcess::start(
        {IPC_SENDER_PATH, "thread", dir.path(), std::to_string(loop_thread), "0x3524", "5", "6"});
    ASSERT_TRUE(child);
    const auto status = child->wait(20s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    loop.join();

    EXPECT_LT(idle_cpu, 100ms) << "the loop must sleep, not poll";
    EXPECT_FALSE(handled.window);
    EXPECT_EQ(handled.message, green_quit);
    EXPECT_EQ(handled.wparam, 5u);
    EXPECT_EQ(handled.lparam, 6);
    EXPECT_EQ(handled.sender_process, child->pid());
    EXPECT_EQ(sender_while_handled, child->pid());
    EXPECT_NE(child->pid(), self);
    EXPECT_TRUE(socket_removed) << "the mailbox removes its socket when it ends";
}

TEST_F(IpcTest, AClosedMailboxRemovesItsOwnerOnlySocketAndSendsToItFail)
{
    auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    const std::string path = mailbox->socket_path();
    EXPECT_EQ(path, dir_.file("msg-p" + std::to_string(::getpid())));
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The recorder window still exists after this, so the failed sends below come from the missing
    // mailbox and not from a missing window.
    mailbox.reset();
    EXPECT_FALSE(path_exists(path_from_native(path)));
    EXPECT_FALSE(post_remote_message(folder(), ::getpid(), recorder_, WM_USER, 0, 0));
    EXPECT_FALSE(send_remote_copydata(folder(), ::getpid(), recorder_, 0, "x"));
}

TEST_F(IpcTest, AMailboxNeedsAQueueOnItsThreadAndAUsableFolder)
{
    std::unique_ptr<Mailbox> without_queue;
    // The new thread has no message queue, which is the one thing wrong here: the same folder
    // works in the other tests.
    std::thread([&] { without_queue = Mailbox::open_for_thread(folder()); }).join();
    EXPECT_FALSE(without_queue);
    EXPECT_FALSE(Mailbox::open_for_windows(L""));
    EXPECT_FALSE(Mailbox::open_for_windows(folder() + L"/missing"));
    // The 120 characters alone exceed the 108 bytes that a Linux Unix socket address has for its
    // path.
    EXPECT_FALSE(Mailbox::open_for_windows(folder() + L"/" + std::wstring(120, L'x')));
}

TEST_F(IpcTest, AFullReceiverFailsTheSendInsteadOfBlockingAndKeepsWhatItQueued)
{
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    // Nothing is received while this thread sends, so the receiver's queue
    // fills up; a send that waited for room would never return.
    WParam sent = 0;
    // Each message carries its own number in wparam, so the check below can detect loss,
    // duplication and reordering. The bound inside ends the test if no send ever fails.
    while (post_remote_message(folder(), ::getpid(), recorder_, WM_USER, sent, 0)) {
        ++sent;
        ASSERT_LT(sent, 1'000'000u);
    }
    ASSERT_GT(sent, 0u);
    // Only successful sends are counted, so the one that failed must not have left a message
    // behind.
    ASSERT_TRUE(pump_until([&] { return received_.size() == sent; }));
    for (WParam i = 0; i < sent; ++i)
        ASSERT_EQ(received_[i].wparam, i) << "in the order sent";
    EXPECT_TRUE(send_marker_and_wait()) << "room again once the receiver caught up";
}
