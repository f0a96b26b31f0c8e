/*
 * Decodes bytes to wide characters by taking a strictly valid UTF-8 sequence where one starts and
 * escaping a single byte where none does. Encoding walks the characters and reverses both cases.
 * The round trip rests on the decoder refusing encoded surrogates, so an escape in its output
 * always stands for one raw byte.
 */
#include "platform/escaped_utf8.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kFirstEscape = 0xDC80;
constexpr char32_t kLastEscape = 0xDCFF;

bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 when no valid sequence starts there.
size_t valid_sequence(std::string_view s, char32_t& code_point)
{
    // Needs at least one byte in `s`; the decoding loop stops before it is empty.
    auto lead = static_cast<unsigned char>(s[0]);
    size_t length;
    char32_t value;
    if (lead < 0x80) {
        code_point = lead;
        // C0 and C1 could only begin overlong forms, F5 and above only values past U+10FFFF.
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (!is_continuation(b))
            return 0;
        // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
        value = (value << 6) | (b & 0x3F);
    }
    bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    // ED B2 80 would give U+DC80 and encode back as the one byte 80; refused, its three bytes are
    // escaped separately.
    bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF)
        return 0;
    code_point = value;
    return length;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::wstring decode_escaped_utf8(std::string_view bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t code_point = 0;
        size_t length = valid_sequence(bytes, code_point);
        if (length == 0) {
            // Escape this one byte; the bytes after it are looked at afresh.
            code_point = 0xDC00 + static_cast<unsigned char>(bytes[0]);
            length = 1;
        }
        out += static_cast<wchar_t>(code_point);
        bytes.remove_prefix(length);
    }
    return out;
}

std::string encode_escaped_utf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(static_cast<uint32_t>(wc));
        // Must be tested first, because the escapes lie inside the surrogate range that the next
        // branch replaces.
        if (c >= kFirstEscape && c <= kLastEscape)
            out += static_cast<char>(c - 0xDC00);
        else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            append_utf8(out, 0xFFFD);
        else
            append_utf8(out, c);
    }
    return out;
}

} // namespace platform
