/*
 * Turns the test thread into a message receiver and drives the sender program against it. A window
 * records what it is sent; a test runs the sender, then posts a marker to its own process and
 * looks at what was recorded before it. The fixture opens no mailbox itself, so a test must hold
 * one open on the folder before it waits for the marker.
 */
#include <gtest/gtest.h>

#include "ipc_fixture.h"

#include "child_process.h"
#include "platform/files.h"
#include "platform/ipc/remote_send.h"
#include "platform/queue/message_sender.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
using namespace platform;

namespace ipctest {

IpcTest::IpcTest()
{
    recorder_ = register_window([this](WindowHandle, MessageId message, WParam wparam, LParam lparam) -> LResult {
        if (message == WM_DESTROY)
            return 0;
        Delivery d{message, wparam, lparam, current_message_sender(), 0, {}};
        // The copied data is only valid during this call, so its bytes are stored in the record
        // instead of the pointer.
        if (message == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const CopyDataStruct*>(lparam);
            d.dw_data = data->dwData;
            if (data->cbData != 0)
                d.bytes.assign(static_cast<const char*>(data->lpData), data->cbData);
        }
        received_.push_back(d);
        if (on_delivery_)
            on_delivery_(d);
        return 0;
    });
}

IpcTest::~IpcTest()
{
    // The window's procedure captures `this`, so it must go before the members it writes to.
    destroy_window(recorder_);
}

std::wstring IpcTest::folder() const
{
    return path_from_native(dir_.path());
}

// With a prefix, the prefix is the program started and the sender is its argument. A run that is
// killed or outlasts 20 seconds keeps exit code -1.
SenderRun IpcTest::run_sender(const std::vector<std::string>& args, const std::vector<std::string>& prefix)
{
    std::vector<std::string> argv = prefix;
    argv.push_back(IPC_SENDER_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = testsupport::ChildProcess::start(argv);
    if (!child)
        return {};
    SenderRun run;
    run.pid = child->pid();
    const auto status = child->wait(20s);
    if (status && WIFEXITED(*status))
        run.exit_code = WEXITSTATUS(*status);
    return run;
}

std::string IpcTest::datagram_file(const std::vector<std::byte>& bytes, const std::string& name)
{
    const std::string path = dir_.file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool IpcTest::pump_until(const std::function<bool()>& done)
{
    bool timed_out = false;
    // The time-out arrives as a timer message, which also wakes a loop that has nothing else to
    // handle.
    const WindowHandle watchdog = register_window([&](WindowHandle, MessageId message, WParam, LParam) -> LResult {
        if (message == WM_TIMER)
            timed_out = true;
        return 0;
    });
    set_timer(watchdog, 1, 10s);
    queue_.run_modal_loop([&] { return !done() && !timed_out; });
    destroy_window(watchdog);
    return !timed_out;
}

bool IpcTest::send_marker_and_wait()
{
    if (!ipc::post_remote_message(folder(), ::getpid(), recorder_, marker, 0, 0))
        return false;
    // Only the last record is looked at, so a marker from an earlier round would end the wait at
    // once; clear `received_` between rounds.
    return pump_until([this] { return !received_.empty() && received_.back().message == marker; });
}

std::vector<Delivery> IpcTest::deliveries_before_marker() const
{
    std::vector<Delivery> before = received_;
    if (!before.empty() && before.back().message == marker)
        before.pop_back();
    return before;
}

std::vector<std::byte> window_datagram(WindowHandle window, MessageId message, WParam wparam, LParam lparam)
{
    ipc::RemoteMessage remote;
    remote.kind = ipc::TargetKind::window;
    remote.target = window.value;
    remote.message = message;
    remote.wparam = wparam;
    remote.lparam = lparam;
    return ipc::encode_datagram(remote).value();
}

std::size_t open_descriptor_count()
{
    std::size_t count = 0;
    // The count includes the descriptor this iteration itself holds open, so only compare it with
    // another count.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace ipctest
