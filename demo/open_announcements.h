#pragma once

#include "platform/unique_fd.h"

#include <chrono>
#include <string>
#include <vector>

namespace demo {

// A FIFO of the run on which the desktop's "open" handler announces what
// it opened, one line at a time. The demo prints the lines itself, so they
// reach its output whole and in order with its own lines whatever that
// output is: a terminal, a pipe, or a file that a second opener would write
// at an offset of its own, over the demo's lines.
class OpenAnnouncements {
public:
    // Makes the FIFO at `path` and opens it for reading.
    explicit OpenAnnouncements(std::string path);

    bool ok() const { return read_end_.valid() && write_end_.valid(); }
    const std::string& path() const { return path_; }

    // The complete lines that have come in, waiting up to `timeout` for the
    // first one; empty when none came.
    std::vector<std::string> take(std::chrono::milliseconds timeout);

private:
    std::string path_;
    platform::UniqueFd read_end_;
    // Held so that the FIFO never reports end of input between two
    // writers, which would wake every wait at once.
    platform::UniqueFd write_end_;
    std::string pending_;
};

} // namespace demo
