#pragma once

#include "relays/core/client_address.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

namespace relays {

// How failed logins slow down the address they come from.
struct LoginBackoffConfig {
    // Failed logins let through within `failure_window` (counted from the
    // first of them); the one that reaches this number starts the backoff.
    // 0: no backoff at all (the relay programs, whose only client is the
    // tool on the same machine).
    unsigned failures_allowed = 0;
    std::chrono::milliseconds failure_window{60000};
    // The first backoff; each failed login after it (once it is over)
    // doubles it, up to `longest_backoff`.
    std::chrono::milliseconds first_backoff{1000};
    std::chrono::milliseconds longest_backoff{15 * 60 * 1000};
    // An address in backoff is forgotten this long after its backoff ended
    // with no further failed login.
    std::chrono::milliseconds quiet_period{15 * 60 * 1000};
    // Addresses remembered at most; the one whose last failure is oldest is
    // forgotten first, so a flood of addresses costs bounded memory.
    size_t most_addresses = 16384;
    // A refused address is named in the log at most once per this time.
    std::chrono::milliseconds log_interval{60000};
};

// The failed logins of each client address (see AddressKey: IPv4 address or
// IPv6 /64) and the backoff they earn. While an address backs off, its
// clients are refused before any login is read. Nothing sleeps and nothing
// needs a timer: every question compares the times kept with now().
//
// Thread-safe: every member takes one mutex, so a later change can hand a
// single instance to several event-loop threads (one instance per loop
// would let a client spread its guesses over the loops). No callback runs
// under the lock.
class LoginBackoff {
public:
    explicit LoginBackoff(LoginBackoffConfig config, NowFunction now = steady_now());

    bool enabled() const { return config_.failures_allowed > 0; }

    struct Check {
        bool refused = false;
        bool log = false;  // the first refusal of this address in log_interval
        std::chrono::milliseconds remaining{0};  // of the backoff
    };
    // Whether a client from `key` is to be refused now.
    Check check(const AddressKey& key);

    struct Failure {
        bool backoff_started = false;   // this failure started a backoff
        std::chrono::milliseconds backoff{0};  // its length
        unsigned failures = 0;          // counted for the address so far
    };
    // A wrong login from `key`.
    Failure failed(const AddressKey& key);
    // A right login from `key`: its failures are forgotten (no other
    // address's).
    void succeeded(const AddressKey& key);

    // Addresses remembered now.
    size_t size() const;

private:
    struct Entry {
        AddressKey key;
        unsigned failures = 0;  // within the window, or since the first backoff
        unsigned backoffs = 0;  // started since the address was last forgotten
        std::chrono::steady_clock::time_point window_start{};
        std::chrono::steady_clock::time_point last_failure{};
        std::chrono::steady_clock::time_point blocked_until{};
    };
    using Order = std::list<Entry>;  // most recent failure first

    bool expired(const Entry& entry, std::chrono::steady_clock::time_point now) const;
    Order::iterator find(const AddressKey& key, std::chrono::steady_clock::time_point now);
    void forget(Order::iterator it);
    std::chrono::milliseconds backoff_length(unsigned backoffs) const;

    const LoginBackoffConfig config_;
    const NowFunction now_;
    mutable std::mutex mutex_;
    Order order_;
    std::unordered_map<AddressKey, Order::iterator, AddressKeyHash> index_;
    LogGate log_gate_;
};

} // namespace relays
