/*
 * Formats and compares the wide text a CDuiString holds; both comparisons return exactly -1, 0 or
 * 1.
 */
#include "kit/dui_string.h"

#include "kit/attribute_values.h"
#include "platform/format.h"

#include <cstdarg>
#include <cwctype>

namespace kit {

int CDuiString::Format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    text_ = platform::format_wide_v(format, args);
    va_end(args);
    return GetLength();
}

int CDuiString::Compare(std::wstring_view other) const
{
    int c = std::wstring_view(text_).compare(other);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CDuiString::CompareNoCase(std::wstring_view other) const
{
    std::size_t n = std::min(text_.size(), other.size());
    for (std::size_t i = 0; i < n; ++i) {
        wint_t a = std::towlower(static_cast<wint_t>(text_[i]));
        wint_t b = std::towlower(static_cast<wint_t>(other[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    // No difference in the shared length, so the shorter text sorts first: "ab" against "ABC"
    // gives -1, and an empty text comes before any other.
    if (text_.size() == other.size())
        return 0;
    return text_.size() < other.size() ? -1 : 1;
}

} // namespace kit
