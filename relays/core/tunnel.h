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
// holds. Bytes already read in user space (`pending`) go first.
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

    // Bytes received or sent by the last pump().
    size_t moved() const { return moved_; }
    const std::string& error() const { return error_; }

private:
    void fail(const char* what);
    bool move_once(int source, int destination);
    void give_back_if_empty();

    PipePool& pipes_;
    std::optional<PipePool::Pipe> pipe_;
    std::string pending_;
    size_t in_pipe_ = 0;
    size_t moved_ = 0;
    bool pipe_full_ = false;  // took no more although below its capacity
    bool source_ended_ = false;
    bool finished_ = false;
    std::string error_;
};

} // namespace relays
