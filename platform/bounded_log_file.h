#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

// A program's own log file, kept small: once a line would take it past its
// limit it is moved aside to "<file>.old" (replacing the previous one) and
// started afresh, so at most two limits' worth stay on disk. Both files are
// the owner's only (0600); a link planted in the file's place is never
// followed. Each line starts with the local time and its offset from UTC
// ("2026-12-16 22:04:50.123 +08:00"). Callers never pass secrets.
//
// Any thread may write lines; each line is one write, whole, in order.
namespace platform {

class BoundedLogFile {
public:
    static constexpr size_t kDefaultLimit = 512 * 1024;

    // Opens (creates) `path` for appending. A log that cannot be opened
    // drops its lines; it never fails its caller.
    explicit BoundedLogFile(std::wstring path, size_t limit = kDefaultLimit);

    BoundedLogFile(const BoundedLogFile&) = delete;
    BoundedLogFile& operator=(const BoundedLogFile&) = delete;

    // Appends one line; a newline is added, and line breaks inside `text`
    // become blanks so that one event stays one line.
    void line(std::string_view text);

    bool is_open() const;
    const std::wstring& path() const { return path_; }

private:
    void open_file();

    const std::wstring path_;
    const size_t limit_;
    mutable std::mutex lock_;
    size_t size_ = 0;
    UniqueFd file_;
};

// "YYYY-MM-DD HH:MM:SS.mmm +HH:MM" of the present moment, local time.
std::string local_time_stamp();

} // namespace platform
