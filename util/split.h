#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// Appends to `parts` the pieces of `text` between delimiters (any character
// of `delimiters`). A run of delimiters counts as one, a leading delimiter
// gives an empty first piece and a trailing one adds nothing. Nothing is
// appended when the text or the delimiter set is empty.
void split(std::string_view text, std::string_view delimiters, std::vector<std::string>& parts);

} // namespace util
