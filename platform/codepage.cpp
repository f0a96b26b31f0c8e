/*
 * Converts between narrow bytes and wide strings through iconv, opening converters anew in each
 * call so that threads share none. decode() and encode() run one loop that writes a replacement
 * where input cannot be converted. encode_distinct() instead tries one character at a time, keeps
 * its bytes only if they read back as that character, and otherwise writes a marked escape.
 */
#include "platform/codepage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <optional>

namespace platform {
namespace {

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

const char* iconv_name(Charset charset)
{
    return charset == Charset::Gbk ? "CP936" : "UTF-8";
}

IconvHandle open_converter(const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1, not null; turning it into null lets callers test the
    // handle and keeps iconv_close from being given -1.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(cd);
}

// Runs iconv over the whole input. When a unit of `unit` bytes cannot be
// converted, `replacement` is written in its place and conversion resumes
// after it, the way the Windows converters substitute a default character.
std::string convert(const char* to, const char* from, std::string_view input, size_t unit,
                    std::string_view replacement)
{
    if (input.empty())
        return {};
    IconvHandle cd = open_converter(to, from);
    if (!cd)
        return {};

    // Four output bytes per input byte cover a one-byte character becoming a four-byte wchar_t: 3
    // bytes of input give room for 28.
    std::string out(input.size() * 4 + 16, '\0');
    char* in_ptr = const_cast<char*>(input.data());
    size_t in_left = input.size();
    size_t used = 0;

    auto grow = [&](size_t at_least) {
        if (out.size() - used < at_least)
            out.resize(out.size() * 2 + at_least);
    };

    while (in_left > 0) {
        // Growing may move the buffer, so the output pointer is taken afresh from `used` each
        // round; the free room lets a retry after E2BIG get further.
        grow(16);
        char* out_ptr = out.data() + used;
        size_t out_left = out.size() - used;
        size_t rc = iconv(static_cast<iconv_t>(cd.get()), &in_ptr, &in_left, &out_ptr, &out_left);
        // Even a failed call has advanced the pointers past what it converted, so that output is
        // kept.
        used = out.size() - out_left;
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut at the end): substitute and skip.
        grow(replacement.size());
        out.replace(used, replacement.size(), replacement);
        used += replacement.size();
        // A bad narrow byte is skipped alone, a bad wide character whole, which keeps wide input
        // aligned; the minimum guards a tail shorter than one unit.
        size_t skip = std::min(unit, in_left);
        in_ptr += skip;
        in_left -= skip;
        iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

// Runs one whole conversion of `input` into `out`; false when iconv
// refuses any of it. The converter is left in its initial state.
bool convert_exactly(iconv_t cd, std::string_view input, char* out, size_t& out_size)
{
    char* in_ptr = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* out_ptr = out;
    size_t out_left = out_size;
    size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    // The second call flushes pending output, so it has to come before the reset below.
    bool ok = rc != static_cast<size_t>(-1) && in_left == 0 &&
              iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Capacity on entry, bytes written on return: 16 with 14 left becomes 2.
    out_size -= out_left;
    return ok;
}

// Opens each escape; held_bytes() refuses encodings that contain it, so it cannot come from an
// unescaped character.
constexpr unsigned char kMarker = 0xFF;

// The bytes of `c` in the charset, when it holds `c` without the marker
// byte and converts them back to `c` alone.
std::optional<std::string> held_bytes(iconv_t to, iconv_t from, wchar_t c)
{
    char bytes[16];
    size_t length = sizeof bytes;
    if (!convert_exactly(to, std::string_view(reinterpret_cast<const char*>(&c), sizeof c), bytes, length) ||
        length == 0)
        return std::nullopt;
    std::string_view encoded(bytes, length);
    if (encoded.find(static_cast<char>(kMarker)) != std::string_view::npos)
        return std::nullopt;
    wchar_t back[4];
    size_t back_size = sizeof back;
    if (!convert_exactly(from, encoded, reinterpret_cast<char*>(back), back_size) ||
        back_size != sizeof(wchar_t) || back[0] != c)
        return std::nullopt;
    return std::string(encoded);
}

void append_marked(std::string& out, wchar_t c)
{
    auto value = static_cast<uint32_t>(c);
    out += static_cast<char>(kMarker);
    // The byte after the marker tells the two forms apart: U+DC80 gives FF 80, and this form's
    // second byte is never below 0x80, while U+1F600 gives FF 00 00 01 F6 00.
    if (value >= 0xDC80 && value <= 0xDCFF) {
        out += static_cast<char>(value - 0xDC00);
        return;
    }
    out += '\0';
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

} // namespace

std::wstring decode(std::string_view bytes, Charset charset)
{
    static constexpr wchar_t kReplacement = L'\xFFFD';
    std::string wide = convert("WCHAR_T", iconv_name(charset), bytes, 1,
                               std::string_view(reinterpret_cast<const char*>(&kReplacement),
                                                sizeof kReplacement));
    std::wstring result(wide.size() / sizeof(wchar_t), L'\0');
    std::memcpy(result.data(), wide.data(), result.size() * sizeof(wchar_t));
    return result;
}

std::string encode(std::wstring_view text, Charset charset)
{
    std::string_view raw(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
    std::string_view replacement = charset == Charset::Gbk ? std::string_view("?") : std::string_view("\xEF\xBF\xBD");
    return convert(iconv_name(charset), "WCHAR_T", raw, sizeof(wchar_t), replacement);
}

std::string encode_distinct(std::wstring_view text, Charset charset)
{
    IconvHandle to = open_converter(iconv_name(charset), "WCHAR_T");
    IconvHandle from = open_converter("WCHAR_T", iconv_name(charset));
    std::string out;
    for (wchar_t c : text) {
        std::optional<std::string> bytes;
        // Without both converters every character is marked, so different texts still give
        // different bytes.
        if (to && from)
            bytes = held_bytes(static_cast<iconv_t>(to.get()), static_cast<iconv_t>(from.get()), c);
        if (bytes)
            out += *bytes;
        else
            append_marked(out, c);
    }
    return out;
}

} // namespace platform
