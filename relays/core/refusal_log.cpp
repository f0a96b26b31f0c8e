/*
 * Admits a refusal only when its address has no remembered line and there is room for one more.
 * The map answers the lookup, while the queue, filled in time order, lets expiry stop at the first
 * entry still young enough.
 */
#include "relays/core/refusal_log.h"

namespace relays {

RefusalLogLimiter::RefusalLogLimiter(Clock::duration period, size_t most_addresses)
    : period_(period), most_addresses_(most_addresses)
{
}

void RefusalLogLimiter::expire(Clock::time_point now)
{
    while (!order_.empty() && now - order_.front().first >= period_) {
        auto it = last_logged_.find(order_.front().second);
        // A later line of the same address keeps it.
        if (it != last_logged_.end() && it->second == order_.front().first)
            last_logged_.erase(it);
        order_.pop_front();
    }
}

std::optional<uint64_t> RefusalLogLimiter::admit(const std::string& address, Clock::time_point now)
{
    expire(now);
    auto it = last_logged_.find(address);
    // The remembered time is not renewed here, so an address that keeps asking is still logged
    // again after a period.
    if (it != last_logged_.end() || last_logged_.size() >= most_addresses_) {
        ++left_out_;
        return std::nullopt;
    }
    last_logged_.emplace(address, now);
    order_.emplace_back(now, address);
    uint64_t left_out = left_out_;
    left_out_ = 0;
    return left_out;
}

} // namespace relays
