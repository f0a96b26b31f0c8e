#include "relays/server/bounded_log.h"

#include <ctime>

namespace relays {
namespace {

void put(std::FILE* stream, std::string_view line)
{
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::fprintf(stream, "%s %.*s\n", stamp, static_cast<int>(line.size()), line.data());
    std::fflush(stream);
}

} // namespace

void BoundedLog::write(std::string_view line)
{
    auto now = std::chrono::steady_clock::now();
    if (now - window_start_ >= std::chrono::seconds(1)) {
        if (dropped_ > 0)
            put(stream_, std::to_string(dropped_) + " log lines left out");
        window_start_ = now;
        written_ = 0;
        dropped_ = 0;
    }
    if (written_ >= limit_) {
        ++dropped_;
        return;
    }
    ++written_;
    put(stream_, line);
}

} // namespace relays
