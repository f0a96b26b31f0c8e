/*
 * Appends time-stamped lines to a log file and rotates it by size. The size is kept in memory and
 * raised after each complete write, so line() needs no stat per call; open_file() reads it anew,
 * both at construction and after a rotation.
 */
#include "relays/programs_common/bounded_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace relays::programs {

BoundedLog::BoundedLog(std::string path, bool also_console, size_t limit)
    : path_(std::move(path)), also_console_(also_console), limit_(limit)
{
    open_file();
}

void BoundedLog::open_file()
{
    // O_NOFOLLOW: a link planted in place of the log never redirects it.
    file_.reset(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat info {};
    // Counts what an earlier run left, so the limit holds for the whole file.
    size_ = file_ && ::fstat(file_.get(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

void BoundedLog::line(std::string_view text)
{
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    if (::gmtime_r(&now, &utc))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &utc);
    std::string entry = std::string(stamp) + std::string(text) + "\n";
    if (also_console_)
        std::fwrite(entry.data(), 1, entry.size(), stderr);
    // Tested before writing: with a limit of 100 and 90 bytes held, a 10-byte entry still fits and
    // an 11-byte one starts the new file. The rename has to come before open_file(), whose O_CREAT
    // then makes an empty file at the freed path.
    if (file_ && size_ + entry.size() > limit_) {
        std::string old = path_ + ".old";
        std::rename(path_.c_str(), old.c_str());
        open_file();
    }
    if (!file_)
        return;
    if (::write(file_.get(), entry.data(), entry.size()) == static_cast<ssize_t>(entry.size()))
        size_ += entry.size();
}

} // namespace relays::programs
