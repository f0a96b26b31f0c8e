#pragma once

#include "relays/core/pipe_pool.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace relays {

// Moves bytes one way from a source socket to a destination socket through
// a pipe with splice(), so they never pass through user space. The pipe is
// borrowed from the loop's PipePool while bytes are on their way and given
// back as soon as it is empty; its size bounds the memory the direction
// holds. When the pool has no pipe of the whole size to give (the user's
// pipe allowance is used up), the bytes are copied through a buffer of the
// same bound instead, until the next time the direction is empty. Bytes
// already read in user space (`pending`) go first.
//
// Thread: the event loop's. The pool outlives the direction.
class SpliceDirection {
public:
    SpliceDirection(PipePool& pipes, std::string pending) : pipes_(pipes), pending_(std::move(pending)) {}
    SpliceDirection(const SpliceDirection&) = delete;
    SpliceDirection& operator=(const SpliceDirection&) = delete;
    // An empty pipe goes back to the pool; one still holding bytes closes.
    ~SpliceDirection();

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
    // Whether it holds a pipe now (only while bytes are on their way).
    bool holds_pipe() const { return pipe_.has_value(); }
    // Whether it copies through user space now, for want of a pipe.
    bool copying() const { return copying_; }

    // Bytes received or sent by the last pump().
    size_t moved() const { return moved_; }
    const std::string& error() const { return error_; }

private:
    void fail(const char* what);
    bool move_once(int source, int destination);
    bool copy_once(int source, int destination);
    void give_back_if_empty();

    PipePool& pipes_;
    std::optional<PipePool::Pipe> pipe_;
    std::string pending_;  // to send before anything else; in copy mode, the buffer
    bool copying_ = false;
    size_t in_pipe_ = 0;
    size_t moved_ = 0;
    bool pipe_full_ = false;  // took no more although below its capacity
    bool source_ended_ = false;
    bool finished_ = false;
    std::string error_;
};

} // namespace relays
