/*
 * Reduces client addresses to comparable keys and limits how often an address is logged. Socket
 * addresses and text both pass through the same two byte-level helpers, which read network byte
 * order, so an address gives the same key whichever way it arrived.
 */
#include "relays/core/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace relays {
namespace {

// The first byte ends up highest: 2001:db8:1:2::5 gives 0x20010db800010002, and the last eight
// bytes do not count.
uint64_t first_64_bits(const unsigned char* bytes)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | bytes[i];
    return bits;
}

AddressKey ipv4_key(const unsigned char* bytes)
{
    return {AddressKey::Family::ipv4,
            static_cast<uint64_t>(bytes[0]) << 24 | static_cast<uint64_t>(bytes[1]) << 16 |
                static_cast<uint64_t>(bytes[2]) << 8 | bytes[3]};
}

AddressKey ipv6_key(const unsigned char* bytes)
{
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0)
        return ipv4_key(bytes + 12);
    return {AddressKey::Family::ipv6, first_64_bits(bytes)};
}

} // namespace

NowFunction steady_now()
{
    return [] { return std::chrono::steady_clock::now(); };
}

std::string AddressKey::text() const
{
    char text[INET6_ADDRSTRLEN] = {};
    unsigned char bytes[16] = {};
    switch (family) {
    case Family::ipv4:
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
        ::inet_ntop(AF_INET, bytes, text, sizeof text);
        return text;
    case Family::ipv6:
        // The other eight bytes stay zero, which is what makes the printed address a /64 prefix.
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        ::inet_ntop(AF_INET6, bytes, text, sizeof text);
        return std::string(text) + "/64";
    case Family::none:
        break;
    }
    return "(unknown address)";
}

AddressKey address_key(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return ipv4_key(reinterpret_cast<const unsigned char*>(&v4.sin_addr));
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        return ipv6_key(reinterpret_cast<const unsigned char*>(&v6.sin6_addr));
    }
    return {};
}

AddressKey address_key(const std::string& text)
{
    unsigned char bytes[16] = {};
    // Both parsers accept only a complete numeric address, so a host name or an address with a
    // port ends up with family none.
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return ipv4_key(bytes);
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return ipv6_key(bytes);
    return {};
}

// Calls must pass times that do not go backwards, since expiry looks only at the oldest entry.
bool LogGate::allow(const AddressKey& key, std::chrono::steady_clock::time_point now)
{
    // The list is in the order of logging, so what has served its interval
    // is at its end.
    while (!order_.empty() && now - order_.back().when >= interval_) {
        // The index entry goes first because its key is read from the list node about to be
        // removed.
        index_.erase(order_.back().key);
        order_.pop_back();
    }
    // The stored time is not renewed here, so an address refused continuously is still logged
    // again after each interval.
    if (index_.count(key))
        return false;
    order_.push_front({key, now});
    index_[key] = order_.begin();
    // With a capacity of 0 the new entry is dropped at once and every call returns true.
    while (order_.size() > capacity_) {
        index_.erase(order_.back().key);
        order_.pop_back();
    }
    return true;
}

bool is_loopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        // Byte 12 is the first byte of the embedded IPv4 address.
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

} // namespace relays
