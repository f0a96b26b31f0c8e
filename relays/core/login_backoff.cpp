/*
 * Counts failed logins by address and turns them into refusal periods that double. Entries sit in
 * a list, latest failure first, and an index maps each key to its list node; the two have to
 * change together, under the mutex. check() asks whether an address is blocked, while failed() and
 * succeeded() report how a login went. Expired entries go when they are looked up or when failed()
 * clears the tail of the list.
 */
#include "relays/core/login_backoff.h"

#include <iterator>

namespace relays {

using TimePoint = std::chrono::steady_clock::time_point;

LoginBackoff::LoginBackoff(LoginBackoffConfig config, NowFunction now)
    : config_(config), now_(std::move(now)), log_gate_(config.log_interval, config.most_addresses)
{
}

bool LoginBackoff::expired(const Entry& entry, TimePoint now) const
{
    // Before the first backoff `blocked_until` is unset, so only the window counts. Afterwards,
    // with the default times, a backoff that ends at second 11 is forgotten at second 911.
    if (entry.backoffs == 0)
        return now - entry.window_start >= config_.failure_window;
    return now >= entry.blocked_until + config_.quiet_period;
}

void LoginBackoff::forget(Order::iterator it)
{
    // The key is stored in the list node, so the index entry has to go while the node still
    // exists.
    index_.erase(it->key);
    order_.erase(it);
}

LoginBackoff::Order::iterator LoginBackoff::find(const AddressKey& key, TimePoint now)
{
    auto found = index_.find(key);
    if (found == index_.end())
        return order_.end();
    if (expired(*found->second, now)) {
        forget(found->second);
        return order_.end();
    }
    return found->second;
}

std::chrono::milliseconds LoginBackoff::backoff_length(unsigned backoffs) const
{
    // With the defaults the first backoff is 1000 ms, the second 2000 and the tenth 512000; the
    // eleventh would be 1024000 and is cut to 900000. The loop stops at the limit, so a high count
    // cannot overflow the length.
    std::chrono::milliseconds length = config_.first_backoff;
    for (unsigned i = 1; i < backoffs && length < config_.longest_backoff; ++i)
        length *= 2;
    return length < config_.longest_backoff ? length : config_.longest_backoff;
}

LoginBackoff::Check LoginBackoff::check(const AddressKey& key)
{
    Check result;
    if (!enabled() || key.family == AddressKey::Family::none)
        return result;
    TimePoint now = now_();
    std::lock_guard lock(mutex_);
    auto it = find(key, now);
    if (it == order_.end() || now >= it->blocked_until)
        return result;
    result.refused = true;
    // Rounded up, so a block with less than a millisecond left is not reported as 0.
    result.remaining = std::chrono::ceil<std::chrono::milliseconds>(it->blocked_until - now);
    result.log = log_gate_.allow(key, now);
    return result;
}

LoginBackoff::Failure LoginBackoff::failed(const AddressKey& key)
{
    Failure result;
    if (!enabled() || key.family == AddressKey::Family::none)
        return result;
    TimePoint now = now_();
    std::lock_guard lock(mutex_);
    // The addresses least recently heard of are at the end: those whose
    // time has passed go now, the rest when they are asked about.
    while (!order_.empty() && expired(order_.back(), now))
        forget(std::prev(order_.end()));
    auto it = find(key, now);
    if (it == order_.end()) {
        Entry fresh;
        fresh.key = key;
        fresh.window_start = now;
        order_.push_front(fresh);
        index_[key] = order_.begin();
    } else {
        // Splicing moves the node without invalidating its iterator, so the index needs no update.
        order_.splice(order_.begin(), order_, it);
    }
    Entry& entry = order_.front();
    ++entry.failures;
    entry.last_failure = now;
    result.failures = entry.failures;
    // A failure while a backoff runs (a client let in before it started)
    // leaves it as it is: clients that log in side by side earn no more
    // than those that take turns.
    bool due = entry.backoffs > 0 || entry.failures >= config_.failures_allowed;
    // With 5 failures allowed, the fifth starts the first backoff; after that, a single failure
    // once the block is over starts the next, longer one.
    if (due && now >= entry.blocked_until) {
        ++entry.backoffs;
        result.backoff_started = true;
        result.backoff = backoff_length(entry.backoffs);
        entry.blocked_until = now + result.backoff;
    }
    // The address just counted is at the front, so it is the last to be dropped. `entry` may
    // dangle after this loop.
    while (order_.size() > config_.most_addresses)
        forget(std::prev(order_.end()));
    return result;
}

void LoginBackoff::succeeded(const AddressKey& key)
{
    if (!enabled() || key.family == AddressKey::Family::none)
        return;
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found != index_.end())
        forget(found->second);
}

size_t LoginBackoff::size() const
{
    std::lock_guard lock(mutex_);
    return order_.size();
}

} // namespace relays
