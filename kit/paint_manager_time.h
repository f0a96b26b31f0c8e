#pragma once

#include <chrono>
#include <cstdint>

namespace kit {

// Milliseconds of the steady clock: the time stamp of events and
// notifications, comparable between them.
inline std::uint64_t event_time_ms()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace kit
