// The PROXY protocol header parser: version 1 lines and version 2 blocks as
// tables of whole headers, of malformed ones, and of every prefix of a
// valid one.
#include "relays/core/proxy_protocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace {

using relays::ProxyHeaderParse;
using relays::parse_proxy_header;
using Status = ProxyHeaderParse::Status;

// The length is given because the fifth byte is NUL: without it the string would end after the
// first four bytes.
const std::string kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 block: signature, version and command, family and transport,
// the length of `rest`, then `rest`.
std::string v2(uint8_t version_command, uint8_t family_transport, const std::string& rest)
{
    // The fixed part comes to 12 + 1 + 1 + 2 = 16 bytes, which the tests below rely on when they
    // cut a block.
    std::string block = kSignature;
    block += static_cast<char>(version_command);
    block += static_cast<char>(family_transport);
    // The length goes high byte first and counts only `rest`, not the 16 bytes before it: 216
    // bytes of addresses become 0x00 0xD8.
    block += static_cast<char>(rest.size() >> 8);
    block += static_cast<char>(rest.size() & 0xFF);
    return block + rest;
}

// IPv4 addresses 192.0.2.1 -> 198.51.100.2, ports 40001 -> 1080.
const std::string kV4Addresses("\xC0\x00\x02\x01\xC6\x33\x64\x02\x9C\x41\x04\x38", 12);
// IPv6 2001:db8::7 -> 2001:db8::8, ports 40002 -> 443.
std::string v6_addresses()
{
    // Two 16-byte addresses and two 2-byte ports make 36. Starting from zeros leaves only the
    // bytes that differ to be set.
    std::string bytes(36, '\0');
    bytes[0] = 0x20, bytes[1] = 0x01, bytes[2] = 0x0d, bytes[3] = static_cast<char>(0xb8), bytes[15] = 7;
    bytes[16] = 0x20, bytes[17] = 0x01, bytes[18] = 0x0d, bytes[19] = static_cast<char>(0xb8), bytes[31] = 8;
    // Ports are in network order: 0x9C42 is 40002 and 0x01BB is 443.
    bytes[32] = static_cast<char>(0x9C), bytes[33] = 0x42, bytes[34] = 0x01, bytes[35] = static_cast<char>(0xBB);
    return bytes;
}

// "ADDRESS:PORT" of the parsed source, or "" when there is none.
std::string source_of(const ProxyHeaderParse& parse)
{
    // A header can be complete and still name no source, as with UNKNOWN or LOCAL, so this is a
    // result to compare and not an error.
    if (!parse.header.source)
        return "";
    const sockaddr_storage& source = *parse.header.source;
    // Zeroed so that it reads as an empty string if inet_ntop fails, which then shows up as a
    // mismatch.
    char text[INET6_ADDRSTRLEN] = {};
    // The family decides how the storage is read; whatever is not AF_INET is taken for IPv6.
    if (source.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(source);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        // The port is held in network order, so it is converted before printing.
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(source);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

// One valid header and what the parser must make of it.
struct Whole {
    const char* what;
    // Exactly one header with nothing behind it, because its size is also the length the parser
    // must report.
    std::string header;
    int version;
    std::string source;  // "" : the connection's own addresses stand
    // True only for the version 2 LOCAL rows; a version 1 UNKNOWN line also has no source but is
    // not local.
    bool local = false;
};

// Both tests of valid headers use this table, so a row added here is checked whole and also cut at
// every length.
std::vector<Whole> whole_headers()
{
    // In version 2 the first number holds the version in its high half and the command in its low
    // half: 0x21 is PROXY, 0x20 is LOCAL. The second holds family and transport: 0x11 is TCP over
    // IPv4, 0x12 UDP over IPv4, 0x31 a UNIX stream. Unused families are still skipped by their
    // full length, 16 + 216 = 232 bytes for the UNIX row.
    return {
        {"v1 TCP4", "PROXY TCP4 192.0.2.1 198.51.100.2 40001 1080\r\n", 1, "192.0.2.1:40001"},
        {"v1 TCP4 at its widest", "PROXY TCP4 255.255.255.255 255.255.255.255 65535 65535\r\n", 1,
         "255.255.255.255:65535"},
        {"v1 TCP4 port zero", "PROXY TCP4 0.0.0.0 0.0.0.0 0 0\r\n", 1, "0.0.0.0:0"},
        {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::8 40002 443\r\n", 1, "[2001:db8::7]:40002"},
        {"v1 TCP6 mapped IPv4", "PROXY TCP6 ::ffff:192.0.2.9 ::1 5 6\r\n", 1, "[::ffff:192.0.2.9]:5"},
        {"v1 UNKNOWN short", "PROXY UNKNOWN\r\n", 1, ""},
        {"v1 UNKNOWN with anything after it", "PROXY UNKNOWN ffff:: ffff:: 65535 65535\r\n", 1, ""},
        {"v2 PROXY TCP over IPv4", v2(0x21, 0x11, kV4Addresses), 2, "192.0.2.1:40001"},
        {"v2 PROXY TCP over IPv6", v2(0x21, 0x21, v6_addresses()), 2, "[2001:db8::7]:40002"},
        {"v2 PROXY with TLVs after the addresses", v2(0x21, 0x11, kV4Addresses + std::string("\x04\x00\x02xx", 5)),
         2, "192.0.2.1:40001"},
        {"v2 LOCAL without addresses", v2(0x20, 0x00, ""), 2, "", true},
        {"v2 LOCAL with addresses, ignored", v2(0x20, 0x11, kV4Addresses), 2, "", true},
        {"v2 PROXY UNSPEC", v2(0x21, 0x00, ""), 2, ""},
        {"v2 PROXY UDP over IPv4, taken as UNSPEC", v2(0x21, 0x12, kV4Addresses), 2, ""},
        {"v2 PROXY UNIX stream, taken as UNSPEC", v2(0x21, 0x31, std::string(216, 'u')), 2, ""},
    };
}

// Puts other bytes behind each header, so a parser that reports the size of its input instead of
// the header's end is caught.
TEST(ProxyProtocolHeader, ReadsEachWholeHeaderAndNotAByteOfWhatFollows)
{
    const std::string client_bytes("\x05\x01\x02", 3);  // a SOCKS5 greeting right behind it
    for (const Whole& c : whole_headers()) {
        ProxyHeaderParse parse = parse_proxy_header(c.header + client_bytes);
        // Stops at the first row that is not complete, since the other fields are only worth
        // comparing for a parsed header.
        ASSERT_EQ(parse.status, Status::complete) << c.what << ": " << parse.reason;
        // For "PROXY UNKNOWN\r\n" the parser gets 18 bytes and must claim 15, leaving the greeting
        // for whoever reads next.
        EXPECT_EQ(parse.length, c.header.size()) << c.what;
        EXPECT_EQ(parse.header.version, c.version) << c.what;
        EXPECT_EQ(source_of(parse), c.source) << c.what;
        EXPECT_EQ(parse.header.local, c.local) << c.what;
    }
}

// A header may arrive in any pieces, so a valid beginning must never be refused, however short.
TEST(ProxyProtocolHeader, WaitsForMoreOnEveryPrefixOfAWholeHeader)
{
    for (const Whole& c : whole_headers()) {
        // Runs from the empty input to one byte short of the header, where a version 1 line lacks
        // only its LF.
        for (size_t size = 0; size < c.header.size(); ++size)
            ASSERT_EQ(parse_proxy_header(c.header.substr(0, size)).status, Status::incomplete) << c.what << " " << size;
    }
}

// These inputs must be invalid and not incomplete: a caller told to wait would wait for bytes that
// cannot mend them. The three-byte SOCKS5 greeting shows that a wrong start is refused before a
// whole signature's worth has come.
TEST(ProxyProtocolHeader, RefusesMalformedHeaders)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // 14 + 100 = 114 bytes without a line end, past the 107 that a version 1 line may take.
    std::string long_unknown = "PROXY UNKNOWN " + std::string(100, 'x');
    // Most rows spoil one detail of a header that would otherwise do. The NUL row gives its
    // length, 33, so that the text after the NUL is included. The short version 2 blocks carry 11
    // of 12 and 35 of 36 address bytes with a length field that agrees, so more input would not
    // complete them.
    const Case cases[] = {
        {"a SOCKS5 greeting", std::string("\x05\x01\x02", 3)},
        {"a TLS client hello", std::string("\x16\x03\x01\x02\x00", 5)},
        {"an HTTP request", "GET / HTTP/1.1\r\n"},
        {"lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n"},
        {"two spaces", "PROXY  TCP4 1.2.3.4 5.6.7.8 1 2\r\n"},
        {"an unknown protocol", "PROXY TCP5 1.2.3.4 5.6.7.8 1 2\r\n"},
        {"UNKNOWN run on", "PROXY UNKNOWNX\r\n"},
        {"too few fields", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"},
        {"too many fields", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n"},
        {"a trailing space", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n"},
        {"a heading zero in an address", "PROXY TCP4 01.2.3.4 5.6.7.8 1 2\r\n"},
        {"an address part over 255", "PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n"},
        {"three parts of an address", "PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n"},
        {"a malformed destination", "PROXY TCP4 1.2.3.4 5.6.7 1 2\r\n"},
        {"an IPv6 address on TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n"},
        {"an IPv4 address on TCP6", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n"},
        {"a heading zero in a port", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n"},
        {"a port over 65535", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"},
        {"a signed port", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n"},
        {"a lone LF", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n"},
        {"a lone CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX"},
        {"no CRLF in 107 bytes", long_unknown},
        {"a NUL in the line", std::string("PROXY TCP4 1.2.3.4\0 5.6.7.8 1 2\r\n", 33)},
        {"a broken v2 signature", v2(0x21, 0x11, kV4Addresses).replace(7, 1, "q")},
        {"v2 of version 1", v2(0x11, 0x11, kV4Addresses)},
        {"v2 of version 3", v2(0x31, 0x11, kV4Addresses)},
        {"v2 with an unassigned command", v2(0x22, 0x11, kV4Addresses)},
        {"v2 of an unassigned family", v2(0x21, 0x41, kV4Addresses)},
        {"v2 of an unassigned transport", v2(0x21, 0x13, kV4Addresses)},
        {"v2 shorter than its IPv4 addresses", v2(0x21, 0x11, kV4Addresses.substr(0, 11))},
        {"v2 shorter than its IPv6 addresses", v2(0x21, 0x21, v6_addresses().substr(0, 35))},
        {"v2 longer than allowed", v2(0x21, 0x11, kV4Addresses + std::string(relays::kMostProxyHeaderBytes, 'x'))},
    };
    for (const Case& c : cases) {
        ProxyHeaderParse parse = parse_proxy_header(c.bytes);
        EXPECT_EQ(parse.status, Status::invalid) << c.what;
        // Each refusal must say why. The conversion to std::string compares the text and not a
        // pointer.
        EXPECT_NE(std::string(parse.reason), "") << c.what;
    }
}

// The counterpart of the prefix test: there the first 16 bytes of a valid block must wait for the
// rest, while here the same amount must already be refused.
TEST(ProxyProtocolHeader, RefusesAnOversizedVersion2BlockFromItsFirstSixteenBytes)
{
    // Its length alone says it is too long: nothing more is waited for.
    std::string head = v2(0x21, 0x11, std::string(relays::kMostProxyHeaderBytes, 'x')).substr(0, 16);
    // The cut falls right after the length field, so the parser has the announced size but not one
    // byte of the addresses.
    EXPECT_EQ(parse_proxy_header(head).status, Status::invalid);
}

} // namespace
