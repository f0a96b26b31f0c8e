/*
 * Translates between connection results, SOCKS5 reply codes and text. Errors from connect() become
 * reply codes for the client, and codes and targets become text for messages and logs. Hosts are
 * sorted into IPv4, IPv6 or name by trying to parse them. The functions share no state.
 */
#include "relays/core/socks_reply.h"

#include <arpa/inet.h>

#include <cerrno>

namespace relays {

SocksReply reply_for_errno(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return SocksReply::connection_refused;
    case ENETUNREACH:
    case ENETDOWN:
        return SocksReply::network_unreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return SocksReply::host_unreachable;
    case ETIMEDOUT:
        // SOCKS5 has no code for a timeout; this is the nearest one.
        return SocksReply::ttl_expired;
    case EACCES:
    case EPERM:
        return SocksReply::not_allowed;
    case EAFNOSUPPORT:
        return SocksReply::address_type_not_supported;
    default:
        return SocksReply::general_failure;
    }
}

const char* reply_text(SocksReply reply)
{
    switch (reply) {
    case SocksReply::succeeded:
        return "succeeded";
    case SocksReply::general_failure:
        return "general failure";
    case SocksReply::not_allowed:
        return "not allowed";
    case SocksReply::network_unreachable:
        return "network unreachable";
    case SocksReply::host_unreachable:
        return "host unreachable";
    case SocksReply::connection_refused:
        return "connection refused";
    case SocksReply::ttl_expired:
        return "TTL expired";
    case SocksReply::command_not_supported:
        return "command not supported";
    case SocksReply::address_type_not_supported:
        return "address type not supported";
    }
    // Reached by a value cast from outside the enumerators. With no default case above, compilers
    // can warn when a new code lacks its text.
    return "unknown reply";
}

std::string target_text(const Target& target)
{
    // Without brackets, host ::1 with port 80 would read ::1:80, itself a valid address.
    if (target.kind == Target::Kind::ipv6)
        return "[" + target.host + "]:" + std::to_string(target.port);
    return target.host + ":" + std::to_string(target.port);
}

std::string loggable_target(const Target& target)
{
    std::string text = target_text(target);
    for (char& c : text) {
        // Where char is signed, bytes from 0x80 up are negative and caught by the first test;
        // where it is unsigned, the second catches them.
        if (c < 0x20 || c > 0x7E)
            c = '?';
    }
    return text;
}

Target::Kind host_kind(const std::string& host)
{
    unsigned char buffer[16];
    if (::inet_pton(AF_INET, host.c_str(), buffer) == 1)
        return Target::Kind::ipv4;
    if (::inet_pton(AF_INET6, host.c_str(), buffer) == 1)
        return Target::Kind::ipv6;
    return Target::Kind::domain;
}

} // namespace relays
