#include "platform/stream_address.h"

#include "platform/addrinfo_list.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace platform {
bool same_address(const StreamAddress& one, const StreamAddress& other)
{
    return one.length == other.length && std::memcmp(&one.storage, &other.storage, one.length) == 0;
}

std::string StreamAddress::host_text() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return text;
    }
    if (family() == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return std::string("[") + text + "]";
    }
    return "?";
}

std::string StreamAddress::text() const
{
    unsigned short port = 0;
    if (family() == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    else if (family() == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return host_text() + ":" + std::to_string(port);
}

std::vector<StreamAddress> interleave_families(const std::vector<StreamAddress>& addresses)
{
    std::vector<StreamAddress> first_family;
    std::vector<StreamAddress> other_family;
    for (const StreamAddress& address : addresses)
        (address.family() == addresses.front().family() ? first_family : other_family).push_back(address);
    std::vector<StreamAddress> out;
    out.reserve(addresses.size());
    for (size_t i = 0; i < first_family.size() || i < other_family.size(); ++i) {
        if (i < first_family.size())
            out.push_back(first_family[i]);
        if (i < other_family.size())
            out.push_back(other_family[i]);
    }
    return out;
}

std::vector<StreamAddress> preferred_then_interleaved(const std::vector<StreamAddress>& addresses,
                                                      const std::optional<StreamAddress>& preferred)
{
    std::vector<StreamAddress> others = addresses;
    std::vector<StreamAddress> out;
    out.reserve(addresses.size());
    if (preferred) {
        auto it = std::find_if(others.begin(), others.end(),
                               [&](const StreamAddress& address) { return same_address(address, *preferred); });
        if (it != others.end()) {
            out.push_back(*it);
            others.erase(it);
        }
    }
    for (const StreamAddress& address : interleave_families(others))
        out.push_back(address);
    return out;
}

std::vector<StreamAddress> lookup_stream_addresses(const std::string& host, unsigned short port)
{
    std::vector<StreamAddress> found;
    if (host.empty())
        return found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &raw) != 0 || !raw)
        return found;
    AddrInfoList list(raw);
    for (const addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || !entry->ai_addr ||
            entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        StreamAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        if (std::none_of(found.begin(), found.end(), [&](const StreamAddress& seen) { return same_address(seen, address); }))
            found.push_back(address);
    }
    return found;
}

} // namespace platform
