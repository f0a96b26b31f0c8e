#pragma once

#include <string>
#include <vector>

// Small in-place text edits. None of them loops on an empty search text.
namespace util {

// Replaces every occurrence of `search` by `replacement`, scanning on after
// each inserted replacement (it is never searched again).
void replace_all(std::wstring& text, std::wstring search, std::wstring replacement);

// Removes `needle` until none is left, including occurrences formed by
// joining the pieces around a removed one. 0 when something was removed,
// -1 otherwise.
int remove_all(const wchar_t* needle, std::wstring& text);

// Appends to `values` every non-empty text found between `start` and `end`.
void extract_between(std::vector<std::wstring>& values, const std::wstring& text,
                     const std::wstring& start, const std::wstring& end);

} // namespace util
