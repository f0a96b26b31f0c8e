#pragma once

#include "relays/core/client_address.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace relays {

// The connections open from each client address (see AddressKey: IPv4
// address or IPv6 /64), so that one address cannot take every slot of the
// service. An address is remembered only while it has a connection open,
// so the table never holds more entries than the service has connections.
//
// Thread-safe: every member takes one mutex, so a later change can hand a
// single instance to several event-loop threads (the limit is one count
// for the whole service, which one instance per loop could not keep).
class AddressLimits {
public:
    // `most_per_address` 0: no limit (and nothing counted). A refused address is
    // named in the log at most once per `log_interval`, remembering that
    // for at most `log_addresses` addresses.
    explicit AddressLimits(size_t most_per_address, NowFunction now = steady_now(),
                           std::chrono::milliseconds log_interval = std::chrono::minutes(1),
                           size_t log_addresses = 16384);

    struct Admission {
        bool admitted = false;
        bool log = false;  // refused, and the first refusal of this address in the log interval
        size_t open = 0;   // connections open from the address, this one included when admitted
                           // (0 without a limit)
    };
    // Takes a slot for a new connection from `key` unless the address has
    // the most already.
    Admission acquire(const AddressKey& key);
    // Gives back the slot of a connection from `key` that acquire() admitted.
    void release(const AddressKey& key);

    size_t open(const AddressKey& key) const;
    // Addresses with a connection open.
    size_t addresses() const;

private:
    const size_t most_;
    const NowFunction now_;
    mutable std::mutex mutex_;
    std::unordered_map<AddressKey, size_t, AddressKeyHash> open_;
    LogGate log_gate_;
};

} // namespace relays
