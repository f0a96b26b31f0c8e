/*
 * Turns attribute text into integers, flags, margins, sizes and colours. The pixel forms are
 * layered: parse_int_list cuts the text at commas and hands the pieces to parse_pixels, which adds
 * a range check to parse_int. A failure at the bottom travels up as an empty optional, so one bad
 * piece rejects the whole value. The assign functions at the end turn that into a bool.
 */
#include "kit/attribute_values.h"

#include <vector>

namespace kit {
namespace {

std::wstring_view trim(std::wstring_view text)
{
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
        text.remove_suffix(1);
    return text;
}

wchar_t lower(wchar_t c)
{
    // Only A to Z are mapped, so the result does not depend on the locale; other letters must
    // match exactly.
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Fails as a whole for empty text, "1,,2" or "1,", because an empty piece is not a number. A value
// beyond max_count is refused before it is stored.
std::optional<std::vector<int>> parse_int_list(std::wstring_view text, std::size_t max_count)
{
    std::vector<int> values;
    while (true) {
        std::size_t comma = text.find(L',');
        // On the last piece comma is npos, and substr then takes the rest of the text.
        std::optional<int> value = parse_pixels(text.substr(0, comma));
        if (!value || values.size() == max_count)
            return std::nullopt;
        values.push_back(*value);
        if (comma == std::wstring_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

int hex_digit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    c = lower(c);
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

} // namespace

bool equals_ignoring_case(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::optional<int> parse_int(std::wstring_view text)
{
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
        negative = text.front() == L'-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + (c - L'0');
        // Checked after each digit, so value is at most 0x7fffffff before the next multiplication
        // and cannot overflow long long. The limit applies before the sign, so -2147483648 is
        // refused too.
        if (value > 0x7fffffffLL)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

std::optional<int> parse_pixels(std::wstring_view text)
{
    std::optional<int> value = parse_int(text);
    if (!value || *value > kMaxPixels || *value < -kMaxPixels)
        return std::nullopt;
    return value;
}

std::optional<bool> parse_bool(std::wstring_view text)
{
    text = trim(text);
    if (equals_ignoring_case(text, L"true"))
        return true;
    if (equals_ignoring_case(text, L"false"))
        return false;
    return std::nullopt;
}

std::optional<Margins> parse_margins(std::wstring_view text)
{
    std::optional<std::vector<int>> values = parse_int_list(text, 4);
    if (!values)
        return std::nullopt;
    // A successful list holds one to four values, so this only fills up with zeros and makes the
    // four indexes below valid.
    values->resize(4, 0);
    return Margins{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::optional<Size> parse_size(std::wstring_view text)
{
    std::optional<std::vector<int>> values = parse_int_list(text, 2);
    if (!values || values->size() != 2)
        return std::nullopt;
    return Size{(*values)[0], (*values)[1]};
}

std::optional<std::uint32_t> parse_color(std::wstring_view text)
{
    text = trim(text);
    if (!text.empty() && text.front() == L'#')
        text.remove_prefix(1);
    else if (text.size() > 2 && text[0] == L'0' && lower(text[1]) == L'x')
        text.remove_prefix(2);
    else
        return std::nullopt;
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (wchar_t c : text) {
        int digit = hex_digit(c);
        if (digit < 0)
            return std::nullopt;
        // Four bits per digit: eight digits fill the 32 bits exactly. "#102030" gives 0x102030,
        // and the opaque alpha added below makes it 0xff102030.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    if (text.size() == 6)
        value |= 0xff000000u;
    return value;
}

bool assign_bool(bool& field, std::wstring_view text)
{
    std::optional<bool> v = parse_bool(text);
    if (v)
        field = *v;
    return v.has_value();
}

bool assign_color(std::uint32_t& field, std::wstring_view text)
{
    std::optional<std::uint32_t> v = parse_color(text);
    if (v)
        field = *v;
    return v.has_value();
}

} // namespace kit
