#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <string_view>

namespace relays {

// The relay server's log on a descriptor it inherited (its standard
// error), written without ever waiting: the log is written on the event
// loop's thread, and a reader that stops reading must not stall every
// transfer. A line that cannot be written at once is dropped and counted;
// the count is logged ("N log lines dropped") as soon as writing works
// again.
//
// How each kind of descriptor is written without waiting, and without
// changing it for the other processes that share it (O_NONBLOCK belongs to
// the open file description, which a pipe's other writers share):
//   pipe or FIFO  reopened through /proc/self/fd as a description of the
//                 server's own with O_NONBLOCK; a line of at most PIPE_BUF
//                 bytes then goes in whole or not at all
//   socket        send() with MSG_DONTWAIT
//   regular file  written as it is (a file never waits for a reader)
//   other (tty)   written only when poll() with no wait says it can be
// Single-threaded.
class NonblockingLog {
public:
    // Lines longer than this are cut, so a pipe takes each line whole.
    static constexpr size_t kMaxLineBytes = 4096;

    // Writes to `fd`, which stays open and owned by its holder. Call while
    // /proc/self/fd can still be opened (before dropping privileges).
    explicit NonblockingLog(int fd);

    // Writes a time stamp, `line` and a line end, or drops the line.
    void write(std::string_view line);

    // Lines dropped since the last one written.
    uint64_t dropped() const { return dropped_; }

private:
    enum class Way { send, write, poll_then_write };

    // Writes `text` at once: true when all of it went out, false when it
    // would have to wait or the descriptor fails (nothing is retried).
    bool put(std::string_view text);

    int fd_;
    platform::UniqueFd own_;  // a pipe's own non-blocking description
    Way way_ = Way::poll_then_write;
    uint64_t dropped_ = 0;
};

} // namespace relays
