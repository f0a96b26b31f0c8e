#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relays {

// The pipes splice() moves bytes through, lent to a connection's direction
// while it has bytes to move and given back once empty. A connection that
// waits on its peers holds none, so the pipes (their descriptors, and the
// pipe memory the kernel counts against the service's user, see
// fs.pipe-user-pages-soft) grow with the transfers under way, not with the
// connections open. A few empty pipes are kept for the next taker.
//
// Thread: one event loop's; not thread-safe.
class PipePool {
public:
    struct Pipe {
        platform::UniqueFd read_end;
        platform::UniqueFd write_end;
        size_t capacity = 0;  // bytes it holds at most, as the kernel sized it
    };

    using Clock = std::chrono::steady_clock;

    // Pipes of `pipe_bytes` each; at most `most_spare` empty ones kept.
    // `log` (may be empty) hears when the kernel cuts pipes short: on the
    // 1st, 10th, 100th... such pipe.
    PipePool(size_t pipe_bytes, size_t most_spare, std::function<void(std::string_view)> log = {},
             std::function<Clock::time_point()> now = Clock::now);

    // What take() gives.
    enum class Outcome {
        pipe,  // `pipe` holds an empty pipe of the whole size
        copy,  // past the user's pipe allowance the kernel makes pipes of a
               // page or two, through which splice() costs more than a copy
               // through user space: copy instead (asked again a second
               // after the last pipe cut short, spare pipes aside)
        error, // no pipe at all (out of descriptors): `error` says why
    };
    Outcome take(Pipe& pipe, std::string& error);

    // Takes back an empty pipe (one holding bytes must be closed instead).
    void give_back(Pipe pipe);

    size_t spare() const { return spare_.size(); }
    // Pipes made so far, and how many of them the kernel cut short.
    uint64_t made() const { return made_; }
    uint64_t shrunk() const { return shrunk_; }

private:
    size_t pipe_bytes_;
    size_t most_spare_;
    std::function<void(std::string_view)> log_;
    std::function<Clock::time_point()> now_;
    std::vector<Pipe> spare_;
    uint64_t made_ = 0;
    uint64_t shrunk_ = 0;
    std::optional<Clock::time_point> copy_until_;
};

} // namespace relays
