/*
 * Turns the text of an image reference into an ImageRef. Text without a quote is taken whole as
 * the file; otherwise a loop cuts out key='value' fields and apply_field stores each one, and the
 * first bad field ends the parse with an error. A later field with the same key overwrites the
 * earlier one.
 */
#include "kit/image_ref.h"

#include "kit/attribute_values.h"

namespace kit {
namespace {

std::optional<Rect> rect_from(std::wstring_view text)
{
    // Reuses the margins parser for four numbers; they are edges, not sizes, so "0,3,16,19" is a
    // rect 16 wide and 16 high.
    std::optional<Margins> m = parse_margins(text);
    if (!m)
        return std::nullopt;
    return Rect{m->left, m->top, m->right, m->bottom};
}

bool is_blank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Applies one key='value' field; false when the key or value is not understood.
bool apply_field(ImageRef& ref, std::wstring_view key, std::wstring_view value)
{
    if (equals_ignoring_case(key, L"file") || equals_ignoring_case(key, L"res")) {
        ref.file = value;
        return !value.empty();
    }
    if (equals_ignoring_case(key, L"restype")) {
        ref.type = value;
        return !value.empty();
    }
    if (equals_ignoring_case(key, L"dest")) {
        ref.dest = rect_from(value);
        return ref.dest.has_value();
    }
    if (equals_ignoring_case(key, L"source")) {
        ref.source = rect_from(value);
        return ref.source.has_value();
    }
    if (equals_ignoring_case(key, L"corner")) {
        std::optional<Margins> m = parse_margins(value);
        if (m)
            ref.corner = *m;
        return m.has_value();
    }
    return false;
}

} // namespace

std::optional<std::uint16_t> ImageRef::resource_id() const
{
    std::optional<int> id = parse_int(file);
    if (!id || *id < 0 || *id > 0xffff)
        return std::nullopt;
    return static_cast<std::uint16_t>(*id);
}

std::optional<ImageRef> parse_image_ref(std::wstring_view text, std::wstring& error)
{
    ImageRef ref;
    if (text.find(L'\'') == std::wstring_view::npos) {
        while (!text.empty() && is_blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_blank(text.back()))
            text.remove_suffix(1);
        if (text.empty()) {
            error = L"图片描述为空";
            return std::nullopt;
        }
        ref.file = text;
        return ref;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_blank(text[pos]))
            ++pos;
        if (pos == text.size())
            break;
        std::size_t eq = text.find(L'=', pos);
        // The quote must follow '=' directly; testing the length first keeps the index inside the
        // text when '=' is its last character.
        if (eq == std::wstring_view::npos || eq + 1 >= text.size() || text[eq + 1] != L'\'') {
            error = L"图片描述格式错误: " + std::wstring(text.substr(pos));
            return std::nullopt;
        }
        std::size_t close = text.find(L'\'', eq + 2);
        if (close == std::wstring_view::npos) {
            error = L"图片描述缺少引号: " + std::wstring(text.substr(pos));
            return std::nullopt;
        }
        // For file='245' at position 0, eq is 4 and close is 9, so the value is 3 characters from
        // index 6 and the scan resumes at 10. The key is not trimmed, so a blank before '=' makes
        // it unknown.
        std::wstring_view key = text.substr(pos, eq - pos);
        std::wstring_view value = text.substr(eq + 2, close - eq - 2);
        if (!apply_field(ref, key, value)) {
            error = L"图片描述字段无效: " + std::wstring(key) + L"='" + std::wstring(value) + L"'";
            return std::nullopt;
        }
        pos = close + 1;
    }
    if (ref.file.empty()) {
        error = L"图片描述缺少 file";
        return std::nullopt;
    }
    return ref;
}

bool assign_image_ref(std::wstring& field, std::wstring_view text)
{
    std::wstring error;
    if (!parse_image_ref(text, error))
        return false;
    // Parsing serves only as a check here: the text is stored as written and the error message is
    // dropped.
    field = text;
    return true;
}

} // namespace kit
