#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

// What the per-address limits count by: a client's address as one key, and
// the clock they are given.
namespace relays {

// The clock of the per-address limits: std::chrono::steady_clock by default,
// replaced in tests by one that moves only when told to.
using NowFunction = std::function<std::chrono::steady_clock::time_point()>;

NowFunction steady_now();

// A client address as the limits count it: an IPv4 address, or the /64 an
// IPv6 address lies in (one host usually has a whole /64 to pick from). An
// IPv4 address mapped into IPv6 (::ffff:a.b.c.d, a dual-stack listener)
// counts as that IPv4 address.
struct AddressKey {
    enum class Family : uint8_t { none, ipv4, ipv6 };
    Family family = Family::none;
    uint64_t bits = 0;  // IPv4: the address; IPv6: the first 64 bits

    bool operator==(const AddressKey&) const = default;

    // "192.0.2.1" or "2001:db8:1:2::/64".
    std::string text() const;
};

// The key of a peer's address (family none for anything but IPv4 and IPv6).
// The per-address limits and the login backoff count no key of family
// none: it stands for clients they leave alone.
AddressKey address_key(const sockaddr_storage& address);
// True for 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool is_loopback(const sockaddr_storage& address);
// The key of an address written as text; family none when it is not one.
AddressKey address_key(const std::string& text);

struct AddressKeyHash {
    size_t operator()(const AddressKey& key) const noexcept
    {
        return std::hash<uint64_t>()(key.bits ^ (static_cast<uint64_t>(key.family) << 62));
    }
};

// Says whether a line about an address may be logged: at most once per
// `interval` for each address, remembering at most `capacity` addresses
// (the longest-remembered forgotten first, so a flood of addresses costs
// bounded memory and at worst a few more lines). Not thread-safe by itself:
// its owner guards it.
class LogGate {
public:
    LogGate(std::chrono::steady_clock::duration interval, size_t capacity) : interval_(interval), capacity_(capacity)
    {
    }

    bool allow(const AddressKey& key, std::chrono::steady_clock::time_point now);
    size_t size() const { return order_.size(); }

private:
    struct Logged {
        AddressKey key;
        std::chrono::steady_clock::time_point when;
    };
    std::chrono::steady_clock::duration interval_;
    size_t capacity_;
    std::list<Logged> order_;  // newest first
    std::unordered_map<AddressKey, std::list<Logged>::iterator, AddressKeyHash> index_;
};

} // namespace relays
