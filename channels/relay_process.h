#pragma once

#include "platform/process/child_process.h"
#include "platform/queue/messages.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The record of a running relay program and the way it is stopped.

// Thread messages that tell the relay programs to quit.
inline constexpr platform::MessageId kGreenQuitMessage = 0x3524;
inline constexpr platform::MessageId kEnhancedQuitMessage = 0x3601;

// Time a relay program has between its quit message and being killed.
inline constexpr std::chrono::milliseconds kRelayQuitGrace{1000};

// A relay program started by the tool. Move-only: it holds the child, so
// moving the record out of its owner (as the shutdown does) keeps the power
// to stop it. Empty when no program runs.
struct RelayProcess {
    platform::ChildProcess child;
    // The command line as shown and compared, the password masked.
    std::wstring command_line;
    // The id the program's reports come with. It outlives the child's
    // reaping, so that a report sent just before the program ended is still
    // taken as its own; cleared with the record.
    pid_t started_pid = 0;

    bool empty() const { return !child; }
};

// "green" or "enhanced", after the channel's quit message (for the log).
const char* relay_channel_name(platform::MessageId quit_message);

// Posts a quit thread message (wParam and lParam 0) to a thread of another
// process; the result says whether it was handed over.
using QuitPoster = std::function<bool(platform::ThreadId thread, platform::MessageId message)>;

// The tool's poster: the cross-process thread message of the runtime folder.
QuitPoster remote_quit_poster();

namespace util {

// Stops a relay program: posts `quit_message` to `quit_thread` when it is
// known, gives the program kRelayQuitGrace to end, kills it otherwise, and
// reaps it. Clears the record and the quit thread. Posts and waits for
// nothing when neither a process nor a quit thread is recorded.
void stop_relay_process(RelayProcess& process, uint32_t& quit_thread, platform::MessageId quit_message,
                        const QuitPoster& post_quit);

} // namespace util
