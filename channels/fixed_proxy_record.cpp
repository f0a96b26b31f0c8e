/*
 * Turns a local endpoint or a user's proxy choice into the launcher's record. Both routes pass
 * their texts through the same cut, so records compare equal when their texts agree within the
 * kept part.
 */
#include "channels/fixed_proxy_record.h"

util::GbkString FixedProxyRecord::cut(const util::GbkString& text)
{
    size_t zero = text.find('\0');
    size_t length = zero == util::GbkString::npos ? text.size() : zero;
    // A 600-byte text without a zero byte keeps 511 bytes; "ab", a zero byte and "cd" keep "ab".
    return text.substr(0, length < kTextLimit ? length : kTextLimit);
}

FixedProxyRecord FixedProxyRecord::socks5_endpoint(uint16_t port, const util::GbkString& address,
                                                   const util::GbkString& user, const util::GbkString& password)
{
    FixedProxyRecord record;
    record.port = port;
    record.kind = kSocks5;
    record.address = cut(address);
    record.user = cut(user);
    record.password = cut(password);
    return record;
}

void FixedProxyRecord::take_over(const ProxyInfo& proxy)
{
    kind = proxy_kind_of_type(proxy.type);
    // The early return leaves the previous port and texts in place, so check kind before using
    // them.
    if (kind == kNone)
        return;
    // For example, 65616 becomes 80.
    port = static_cast<uint16_t>(proxy.port & 0xFFFF);
    user = cut(proxy.user);
    password = cut(proxy.password);
    address = cut(proxy.address);
}

int32_t proxy_kind_of_type(int32_t type)
{
    switch (type) {
    case ProxyInfo::kHttp:
        return FixedProxyRecord::kHttp;
    case ProxyInfo::kSocks4:
        return FixedProxyRecord::kSocks4;
    case ProxyInfo::kSocks5:
        return FixedProxyRecord::kSocks5;
    default:
        return FixedProxyRecord::kNone;
    }
}
