/*
 * Turns the first bytes of a connection into a verdict: incomplete, invalid, or complete with the
 * header's length and perhaps a source address. The first byte picks the binary or the text
 * parser, and both check what has come as early as they can. No state is kept between calls, so
 * the caller passes the header from its first byte each time. A default-constructed result means
 * incomplete, which is what each bare `return {}` reports.
 */
#include "relays/core/proxy_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace relays {
namespace {

// An array rather than a string literal's pointer: the NUL in the middle would end a C string
// after four bytes, so the length must come from sizeof.
constexpr char kV2Signature[12] = {'\r', '\n', '\r', '\n', '\0', '\r', '\n', 'Q', 'U', 'I', 'T', '\n'};
constexpr std::string_view kV1Start = "PROXY ";
// The signature's 12 bytes, one for version and command, one for family and transport, and two for
// the length of what follows.
constexpr size_t kV2Fixed = 16;

// Only the pointer is kept, so `reason` must outlive the result; the callers here pass string
// literals.
ProxyHeaderParse invalid(const char* reason)
{
    ProxyHeaderParse parse;
    parse.status = ProxyHeaderParse::Status::invalid;
    parse.reason = reason;
    return parse;
}

// `length` counts from the first byte of the header, including a version 1 line's CRLF or a
// version 2 block's fixed part.
ProxyHeaderParse complete(size_t length, ProxyHeader header)
{
    ProxyHeaderParse parse;
    parse.status = ProxyHeaderParse::Status::complete;
    parse.length = length;
    parse.header = header;
    return parse;
}

// True when `bytes` begins as `prefix` does, as far as either goes.
bool begins_as(std::string_view bytes, std::string_view prefix)
{
    // Comparing only the shorter length lets a partial start pass: "PRO" agrees with "PROXY ",
    // while "PRX" fails at once.
    size_t n = std::min(bytes.size(), prefix.size());
    return bytes.substr(0, n) == prefix.substr(0, n);
}

// A decimal number from 0 to `most` with no heading zero.
std::optional<unsigned> decimal(std::string_view text, unsigned most)
{
    // Five digits at most keep the sum at 99999 or less, so it cannot overflow before the check
    // against `most`. "0" passes; "" and "00" do not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > most)
        return std::nullopt;
    return value;
}

// Four decimal numbers of 0 to 255, no heading zeros, one dot between each.
bool parse_v4(std::string_view text, in_addr& out)
{
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        // The last part takes all the text left, so "1.2.3.4.5" ends with "4.5", which decimal()
        // rejects for its dot.
        size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return false;
        std::optional<unsigned> part = decimal(text.substr(0, dot), 255);
        if (!part)
            return false;
        bytes[i] = static_cast<uint8_t>(*part);
        text.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    std::memcpy(&out, bytes, 4);
    return true;
}

bool parse_v6(std::string_view text, in6_addr& out)
{
    // The character check also keeps out a NUL, at which inet_pton() would stop and accept only
    // the text before it.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN ||
        text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
        return false;
    std::string copy(text);
    return ::inet_pton(AF_INET6, copy.c_str(), &out) == 1;
}

// The fields of a version 1 line (without "PROXY " and its CRLF).
ProxyHeaderParse parse_v1_fields(std::string_view fields, size_t length)
{
    ProxyHeader header;
    header.version = 1;
    // Whatever follows UNKNOWN is ignored, and `source` stays unset.
    if (fields == "UNKNOWN" || fields.starts_with("UNKNOWN "))
        return complete(length, header);
    // Protocol, source, destination, source port; the rest is the
    // destination port.
    std::string_view parts[4];
    // Two spaces in a row give an empty part, which the port, address or protocol checks below
    // reject.
    for (std::string_view& part : parts) {
        size_t space = fields.find(' ');
        if (space == std::string_view::npos)
            return invalid("a version 1 line with too few fields");
        part = fields.substr(0, space);
        fields.remove_prefix(space + 1);
    }
    std::string_view destination_port = fields;
    if (destination_port.find(' ') != std::string_view::npos)
        return invalid("a version 1 line with too many fields");
    std::optional<unsigned> source_port = decimal(parts[3], 65535);
    if (!source_port || !decimal(destination_port, 65535))
        return invalid("a version 1 line with a malformed port");
    // Zeroed so that the fields not set below hold no stray bytes. The destination is parsed only
    // to validate it, then discarded.
    sockaddr_storage source{};
    if (parts[0] == "TCP4") {
        auto& v4 = reinterpret_cast<sockaddr_in&>(source);
        in_addr destination{};
        if (!parse_v4(parts[1], v4.sin_addr) || !parse_v4(parts[2], destination))
            return invalid("a version 1 TCP4 line with a malformed address");
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(*source_port));
    } else if (parts[0] == "TCP6") {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(source);
        in6_addr destination{};
        if (!parse_v6(parts[1], v6.sin6_addr) || !parse_v6(parts[2], destination))
            return invalid("a version 1 TCP6 line with a malformed address");
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(*source_port));
    } else {
        return invalid("a version 1 line of an unknown protocol");
    }
    header.source = source;
    return complete(length, header);
}

ProxyHeaderParse parse_v1(std::string_view bytes)
{
    if (!begins_as(bytes, kV1Start))
        return invalid("not a PROXY protocol header");
    size_t scan = std::min(bytes.size(), kMostProxyV1Bytes);
    for (size_t i = 0; i < scan; ++i) {
        char c = bytes[i];
        if (c == '\n')
            return invalid("a version 1 line ended by a lone LF");
        if (c != '\r')
            continue;
        // A CR at index 105 can still end a 107-byte line; at index 106 its LF would be the 108th
        // byte, so the line is refused below.
        if (i + 2 > kMostProxyV1Bytes)
            break;
        if (i + 1 == bytes.size())
            return {};  // the LF may still come
        if (bytes[i + 1] != '\n')
            return invalid("a version 1 line with a lone CR");
        if (i < kV1Start.size())
            return invalid("not a PROXY protocol header");
        // For "PROXY UNKNOWN\r\n" the CR is at 13: the fields are the 7 bytes from 6 on, and the
        // length is 15.
        return parse_v1_fields(bytes.substr(kV1Start.size(), i - kV1Start.size()), i + 2);
    }
    if (bytes.size() >= kMostProxyV1Bytes)
        return invalid("a version 1 line without CRLF in its first 107 bytes");
    return {};
}

// Refuses a bad signature or fixed part before waiting for the addresses, and reads these only
// once the whole announced length has come.
ProxyHeaderParse parse_v2(std::string_view bytes)
{
    if (!begins_as(bytes, std::string_view(kV2Signature, sizeof kV2Signature)))
        return invalid("not a PROXY protocol header");
    if (bytes.size() < kV2Fixed)
        return {};
    // Where char is signed, a byte of 0x80 or more would widen to a negative value and spoil the
    // shifts and the length.
    auto byte = [&bytes](size_t at) { return static_cast<uint8_t>(bytes[at]); };
    unsigned version = byte(12) >> 4;
    unsigned command = byte(12) & 0x0F;
    unsigned family = byte(13) >> 4;
    unsigned transport = byte(13) & 0x0F;
    // High byte first: 0x00 0x0C gives 12, for a header of 28 bytes in all.
    size_t address_length = (static_cast<size_t>(byte(14)) << 8) | byte(15);
    if (version != 2)
        return invalid("a binary header of a version other than 2");
    if (command > 1)
        return invalid("a version 2 header with an unassigned command");
    if (family > 3 || transport > 2)
        return invalid("a version 2 header of an unassigned family or transport");
    size_t length = kV2Fixed + address_length;
    // Refused without waiting for the rest, so a caller holding kMostProxyHeaderBytes bytes gets a
    // final verdict, never incomplete.
    if (length > kMostProxyHeaderBytes)
        return invalid("a version 2 header longer than allowed");
    if (bytes.size() < length)
        return {};
    ProxyHeader header;
    header.version = 2;
    if (command == 0) {  // LOCAL: the addresses, whatever they are, are ignored
        header.local = true;
        return complete(length, header);
    }
    // Still complete with its full length, so the caller takes the unused address bytes off the
    // stream too.
    if (transport != 1 || (family != 1 && family != 2))  // taken as UNSPEC
        return complete(length, header);
    const char* addresses = bytes.data() + kV2Fixed;
    sockaddr_storage source{};
    if (family == 1) {
        // Two 4-byte addresses, then two 2-byte ports, which puts the source port at offset 8.
        // Bytes beyond these 12 are allowed and skipped through `length`.
        if (address_length < 12)
            return invalid("a version 2 header shorter than its IPv4 addresses");
        auto& v4 = reinterpret_cast<sockaddr_in&>(source);
        v4.sin_family = AF_INET;
        std::memcpy(&v4.sin_addr, addresses, 4);
        // Copied without htons(), since the header already carries the port in network byte order.
        std::memcpy(&v4.sin_port, addresses + 8, 2);
    } else {
        // Two 16-byte addresses and two ports make 36, with the source port at offset 32.
        if (address_length < 36)
            return invalid("a version 2 header shorter than its IPv6 addresses");
        auto& v6 = reinterpret_cast<sockaddr_in6&>(source);
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, addresses, 16);
        std::memcpy(&v6.sin6_port, addresses + 32, 2);
    }
    header.source = source;
    return complete(length, header);
}

} // namespace

ProxyHeaderParse parse_proxy_header(std::string_view bytes)
{
    // With no bytes yet there is no first one to choose a parser by.
    if (bytes.empty())
        return {};
    if (bytes.front() == kV2Signature[0])
        return parse_v2(bytes);
    return parse_v1(bytes);
}

} // namespace relays
