#pragma once

#include <compare>
#include <string>
#include <string_view>

// The kit's text value: a wide string with the few operations windows and
// controls use (printf-style formatting, case-insensitive comparison).
// Formatting follows glibc: wide arguments need "%ls".
namespace kit {

class CDuiString {
public:
    CDuiString() = default;
    CDuiString(const wchar_t* text) : text_(text ? text : L"") {}
    CDuiString(std::wstring text) : text_(std::move(text)) {}
    CDuiString(std::wstring_view text) : text_(text) {}

    // Replaces the contents with the formatted text; returns its length.
    int Format(const wchar_t* format, ...);

    const wchar_t* GetData() const { return text_.c_str(); }
    const std::wstring& str() const { return text_; }
    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }

    int Compare(std::wstring_view other) const;
    int CompareNoCase(std::wstring_view other) const;

    operator const wchar_t*() const { return text_.c_str(); }
    operator std::wstring_view() const { return text_; }

    CDuiString& operator+=(std::wstring_view more)
    {
        text_ += more;
        return *this;
    }
    friend CDuiString operator+(const CDuiString& a, std::wstring_view b) { return CDuiString(a.text_ + std::wstring(b)); }
    friend bool operator==(const CDuiString& a, const CDuiString& b) { return a.text_ == b.text_; }
    friend bool operator==(const CDuiString& a, const wchar_t* b) { return a.text_ == (b ? b : L""); }

private:
    std::wstring text_;
};

} // namespace kit
