/*
 * Passes a limited number of lines per second to a sink and counts the rest.
 */
#include "relays/server/bounded_log.h"

#include <ctime>

namespace relays {

std::string stamped_log_line(std::string_view line)
{
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::string text = stamp;
    text += ' ';
    text += line;
    text += '\n';
    return text;
}

// The stream is borrowed and must stay open while the log is in use.
BoundedLog::BoundedLog(std::FILE* stream, size_t lines_per_second)
    : BoundedLog(
          [stream](std::string_view line) {
              std::string text = stamped_log_line(line);
              std::fwrite(text.data(), 1, text.size(), stream);
              std::fflush(stream);
          },
          lines_per_second)
{
}

void BoundedLog::write(std::string_view line)
{
    auto now = std::chrono::steady_clock::now();
    // A window starts with a line, not with the clock's second. With a limit of 2, five quick
    // lines give two written and three dropped; the next line after the second is preceded by "3
    // log lines left out".
    if (now - window_start_ >= std::chrono::seconds(1)) {
        if (dropped_ > 0)
            sink_(std::to_string(dropped_) + " log lines left out");
        window_start_ = now;
        written_ = 0;
        dropped_ = 0;
    }
    if (written_ >= limit_) {
        ++dropped_;
        return;
    }
    ++written_;
    sink_(line);
}

} // namespace relays
