/*
 * Appends time-stamped lines to a log file and moves it aside when the next line would exceed the
 * limit. The lock guards the descriptor and the tracked size; open_file expects it to be held and
 * takes the size from the file itself.
 */
#include "platform/bounded_log_file.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace platform {

std::string local_time_stamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return "(no local time)";
    char date[32] = "";
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char stamp[64];
    // The sign is printed apart from the magnitude: an offset of -12600 seconds gives -03:30.
    std::snprintf(stamp, sizeof stamp, "%s.%03d %c%02ld:%02ld", date, static_cast<int>(millis),
                  offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
    return stamp;
}

BoundedLogFile::BoundedLogFile(std::wstring path, size_t limit) : path_(std::move(path)), limit_(limit)
{
    std::lock_guard<std::mutex> hold(lock_);
    open_file();
}

bool BoundedLogFile::is_open() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return file_.valid();
}

void BoundedLogFile::open_file()
{
    const std::string native = native_path(path_);
    // O_NOFOLLOW refuses a symbolic link at the path, and O_NONBLOCK keeps a FIFO there from
    // blocking the open before fstat can reject it.
    file_.reset(::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat info {};
    if (file_ && (::fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())) {
        file_.reset();
        return;
    }
    // A log left readable by others (an older copy, a hand-made file) is
    // made the owner's only.
    if (file_ && (info.st_mode & 077) != 0)
        ::fchmod(file_.get(), 0600);
    size_ = file_ ? static_cast<size_t>(info.st_size) : 0;
}

void BoundedLogFile::line(std::string_view text)
{
    std::string entry = local_time_stamp();
    entry += ' ';
    entry.append(text);
    // Line breaks within the text become spaces, so one call makes one line.
    for (size_t i = entry.size() - text.size(); i < entry.size(); ++i) {
        if (entry[i] == '\n' || entry[i] == '\r')
            entry[i] = ' ';
    }
    entry += '\n';
    std::lock_guard<std::mutex> hold(lock_);
    // An empty file is not rotated: with a limit of 100, a 150-byte entry is still written whole.
    if (file_ && size_ + entry.size() > limit_ && size_ > 0) {
        rename_file(path_, path_ + L".old");
        open_file();
    }
    if (!file_)
        return;
    if (::write(file_.get(), entry.data(), entry.size()) == static_cast<ssize_t>(entry.size()))
        size_ += entry.size();
}

} // namespace platform
