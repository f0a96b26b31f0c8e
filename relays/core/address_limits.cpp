/*
 * Keeps one count of open connections per address key and refuses a new connection once its key is
 * at the limit. Each admitted acquire() needs one release(); a refused one took no slot and must
 * not be released. The mutex also guards the log gate, which has no lock of its own.
 */
#include "relays/core/address_limits.h"

namespace relays {

AddressLimits::AddressLimits(size_t most_per_address, NowFunction now, std::chrono::milliseconds log_interval,
                             size_t log_addresses)
    : most_(most_per_address), now_(std::move(now)), log_gate_(log_interval, log_addresses)
{
}

AddressLimits::Admission AddressLimits::acquire(const AddressKey& key)
{
    Admission result;
    if (most_ == 0 || key.family == AddressKey::Family::none) {
        // No limit: nothing to count (release() then finds nothing).
        result.admitted = true;
        return result;
    }
    std::lock_guard lock(mutex_);
    auto it = open_.find(key);
    size_t count = it == open_.end() ? 0 : it->second;
    // With a limit of 2, the third connection finds a count of 2 and is refused, reporting 2 open.
    if (count >= most_) {
        result.open = count;
        // Reading the clock under the lock hands the gate its times in order, which its expiry
        // relies on.
        result.log = log_gate_.allow(key, now_());
        return result;
    }
    result.admitted = true;
    result.open = ++open_[key];
    return result;
}

void AddressLimits::release(const AddressKey& key)
{
    if (key.family == AddressKey::Family::none)
        return;
    std::lock_guard lock(mutex_);
    auto it = open_.find(key);
    if (it == open_.end())
        return;
    // Stored counts are at least 1, so this cannot wrap below zero.
    if (--it->second == 0)
        open_.erase(it);
}

size_t AddressLimits::open(const AddressKey& key) const
{
    std::lock_guard lock(mutex_);
    auto it = open_.find(key);
    return it == open_.end() ? 0 : it->second;
}

size_t AddressLimits::addresses() const
{
    std::lock_guard lock(mutex_);
    return open_.size();
}

} // namespace relays
