#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace relays {

// Decides which refusals of a client's destination reach the log: at most
// one line per client address per period, so a client that keeps asking
// for what is not allowed cannot fill the log. Remembers at most
// `most_addresses` addresses at once; beyond that, the refusals of new
// addresses are left out until older ones expire. Pure: the time is given.
class RefusalLogLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RefusalLogLimiter(Clock::duration period = std::chrono::minutes(1), size_t most_addresses = 4096);

    // A refusal of a client from `address` at `now` (which never goes
    // back): nothing when it is left out of the log; otherwise how many
    // refusals (of any client) were left out since the last one logged.
    std::optional<uint64_t> admit(const std::string& address, Clock::time_point now);

    size_t remembered() const { return last_logged_.size(); }

private:
    void expire(Clock::time_point now);

    Clock::duration period_;
    size_t most_addresses_;
    std::unordered_map<std::string, Clock::time_point> last_logged_;
    // The lines logged, oldest first, to expire the addresses in order.
    std::deque<std::pair<Clock::time_point, std::string>> order_;
    uint64_t left_out_ = 0;
};

} // namespace relays
