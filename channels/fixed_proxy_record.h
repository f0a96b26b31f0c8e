#pragma once

#include "util/narrow_string.h"
#include "util/proxy_info.h"

#include <cstdint>

// The proxy record that the channel launcher keeps: the upstream proxy for
// the green channel, or a channel's local endpoint once it reported.
struct FixedProxyRecord {
    // Texts are kept to at most this many bytes, as the fixed-size fields of
    // the record's original layout hold them.
    static constexpr size_t kTextLimit = 511;

    static constexpr int32_t kSocks4 = 0;
    static constexpr int32_t kSocks5 = 1;
    static constexpr int32_t kHttp = 2;
    static constexpr int32_t kNone = -1;

    uint16_t port = 0;
    int32_t kind = kNone;
    util::GbkString address;
    util::GbkString user;
    util::GbkString password;

    // Stores `text` up to its first zero byte and at most kTextLimit bytes.
    static util::GbkString cut(const util::GbkString& text);

    // A SOCKS5 record of a channel's local endpoint.
    static FixedProxyRecord socks5_endpoint(uint16_t port, const util::GbkString& address,
                                            const util::GbkString& user, const util::GbkString& password);

    // Takes over a ProxyInfo: the kind from its type; with a known kind also
    // the low 16 bits of its port and its texts. With an unknown type only
    // the kind changes (to kNone).
    void take_over(const ProxyInfo& proxy);

    friend bool operator==(const FixedProxyRecord&, const FixedProxyRecord&) = default;
};

// The record's kind for a ProxyInfo type: HTTP 2, SOCKS4 0, SOCKS5 1, any
// other -1.
int32_t proxy_kind_of_type(int32_t type);
