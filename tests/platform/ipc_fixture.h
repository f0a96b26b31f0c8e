#pragma once

#include "platform/ipc/mailbox.h"
#include "platform/ipc/wire_format.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ipctest {

// One message as a window procedure saw it, with the sender it was told.
struct Delivery {
    platform::MessageId message = 0;
    platform::WParam wparam = 0;
    platform::LParam lparam = 0;
    pid_t sender = -1;
    std::uintptr_t dw_data = 0;
    std::string bytes; // the copied data of WM_COPYDATA
};

// What a run of the sender program gave.
struct SenderRun {
    int exit_code = -1; // 0 sent, 1 the send failed, else a broken run
    pid_t pid = 0;
};

// The test thread as a receiver: a queue, a private folder and a window
// that records what reaches it.
class IpcTest : public ::testing::Test {
protected:
    IpcTest();
    ~IpcTest() override;

    std::wstring folder() const;
    std::string window_text() const { return std::to_string(recorder_.value); }

    // Runs the program that sends like another process of the user would
    // (see ipc_test_sender.cpp); `prefix` goes in front of it (for example
    // a change of user).
    SenderRun run_sender(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {});

    // Writes `bytes` to a file of the folder for the raw send commands.
    std::string datagram_file(const std::vector<std::byte>& bytes, const std::string& name = "datagram");

    // Runs this thread's loop until `done` is true or ten seconds passed;
    // false on the time-out.
    bool pump_until(const std::function<bool()>& done);

    // Posts the marker message from this process through the mailbox and
    // waits for it: everything sent before it has then been handled.
    bool send_marker_and_wait();
    static constexpr platform::MessageId marker = platform::WM_USER + 99;

    // The deliveries before the marker (the marker taken off).
    std::vector<Delivery> deliveries_before_marker() const;

    testsupport::TempDir dir_;
    platform::MessageQueue queue_;
    std::vector<Delivery> received_;
    platform::WindowHandle recorder_;
    // Called by the recorder after recording a message, if set.
    std::function<void(const Delivery&)> on_delivery_;
};

// The encoded datagram of a window message for `window`.
std::vector<std::byte> window_datagram(platform::WindowHandle window, platform::MessageId message,
                                       platform::WParam wparam, platform::LParam lparam);

std::size_t open_descriptor_count();

} // namespace ipctest
