/*
 * Edits and scans wide strings with repeated finds; where each loop resumes decides whether text
 * is looked at again.
 */
#include "util/text_edit.h"

namespace util {

// Both strings are copies, so changing `text` cannot alter them even if the caller passed `text`
// itself.
void replace_all(std::wstring& text, std::wstring search, std::wstring replacement)
{
    if (search.empty())
        return;
    size_t pos = text.find(search);
    while (pos != std::wstring::npos) {
        text.replace(pos, search.size(), replacement);
        pos = text.find(search, pos + replacement.size());
    }
}

int remove_all(const wchar_t* needle, std::wstring& text)
{
    // A string_view must not be built from a null pointer, so null becomes an empty needle.
    std::wstring_view what = needle ? std::wstring_view(needle) : std::wstring_view();
    if (text.empty() || what.empty())
        return -1;
    size_t pos = text.find(what);
    if (pos == std::wstring::npos)
        return -1;
    while (pos != std::wstring::npos) {
        text.erase(pos, what.size());
        // Searches from the start again: removing "ab" from "aabb" leaves a new "ab".
        pos = text.find(what);
    }
    return 0;
}

void extract_between(std::vector<std::wstring>& values, const std::wstring& text,
                     const std::wstring& start, const std::wstring& end)
{
    if (text.empty() || start.empty() || end.empty())
        return;
    size_t from = 0;
    for (;;) {
        size_t marker = text.find(start, from);
        if (marker == std::wstring::npos)
            return;
        size_t value = marker + start.size();
        size_t stop = text.find(end, value);
        if (stop == std::wstring::npos)
            return;
        if (stop > value)
            values.push_back(text.substr(value, stop - value));
        // Resumes on the end marker, not after it: with "|" as both markers, "|a|b|" gives "a" and
        // "b".
        from = stop;
    }
}

} // namespace util
