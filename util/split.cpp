/*
 * Cuts text into pieces in one pass, searching by turns for the next delimiter and the next
 * character that is none.
 */
#include "util/split.h"

namespace util {

void split(std::string_view text, std::string_view delimiters, std::vector<std::string>& parts)
{
    if (text.empty() || delimiters.empty())
        return;
    size_t start = 0;
    for (;;) {
        size_t delimiter = text.find_first_of(delimiters, start);
        if (delimiter == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return;
        }
        parts.emplace_back(text.substr(start, delimiter - start));
        // With "," as delimiter, "a,,b" moves start from 0 to 3.
        start = text.find_first_not_of(delimiters, delimiter);
        if (start == std::string_view::npos)
            return;
    }
}

} // namespace util
