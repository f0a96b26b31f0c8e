#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A program's own log file, kept small: once it passes its limit it is
// moved aside to "<file>.old" (replacing the previous one) and started
// afresh, so at most two limits' worth of log stay on disk. Lines carry a
// UTC time stamp. Callers never pass secrets.
namespace relays::programs {

class BoundedLog {
public:
    static constexpr size_t kDefaultLimit = 512 * 1024;

    // Opens (creates, owner-only) `path` for appending. A log that cannot be
    // opened writes to the console only, when asked to; never fails.
    BoundedLog(std::string path, bool also_console, size_t limit = kDefaultLimit);

    // Appends one line (a newline is added).
    void line(std::string_view text);

private:
    void open_file();

    std::string path_;
    bool also_console_;
    size_t limit_;
    size_t size_ = 0;
    platform::UniqueFd file_;
};

} // namespace relays::programs
