#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace relays {

// Moves bytes one way from a source socket to a destination socket through
// a pipe with splice(), so they never pass through user space. The pipe's
// size bounds the memory the direction holds. Bytes already read in user
// space (`pending`) go into the pipe first.
class SpliceDirection {
public:
    static std::optional<SpliceDirection> open(size_t pipe_bytes, std::string pending, std::string& error);

    enum class Progress { open, finished, failed };

    // Moves what it can without blocking. `finished` once the source has
    // ended, everything is delivered and the destination was shut down for
    // writing.
    Progress pump(int source, int destination);

    // Whether the source should be watched for reading and the destination
    // for writing.
    bool wants_source() const;
    bool wants_destination() const;
    bool finished() const { return finished_; }

    // Bytes received or sent by the last pump().
    size_t moved() const { return moved_; }
    const std::string& error() const { return error_; }

private:
    SpliceDirection(platform::UniqueFd read_end, platform::UniqueFd write_end, size_t capacity, std::string pending)
        : read_end_(std::move(read_end)), write_end_(std::move(write_end)), capacity_(capacity),
          pending_(std::move(pending))
    {
    }

    void fail(const char* what);
    bool move_once(int source, int destination);

    platform::UniqueFd read_end_;
    platform::UniqueFd write_end_;
    size_t capacity_;
    std::string pending_;
    size_t in_pipe_ = 0;
    size_t moved_ = 0;
    bool pipe_full_ = false;  // took no more although below its capacity
    bool source_ended_ = false;
    bool finished_ = false;
    std::string error_;
};

} // namespace relays
