// Fuzzes the INI document: parse, set one key, serialize, parse again.
// Input: a first line "section<TAB>key<TAB>value", then the file's bytes.
// Checks that parsing and serializing gives the file back byte for byte,
// that a refused set changes nothing, and that an accepted one changes only
// the key's own line (or adds it, or adds its section) and reads back.
#include "platform/codepage.h"
#include "platform/ini_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string_view next_field(std::string_view& header)
{
    size_t tab = header.find('\t');
    std::string_view field = header.substr(0, tab);
    header.remove_prefix(tab == std::string_view::npos ? header.size() : tab + 1);
    return field;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The lines that differ between the two texts once their common first and
// last lines are set aside: how many of the old and of the new.
struct Changed {
    size_t old_lines;
    size_t new_lines;
};

Changed changed_lines(std::string before, std::string after)
{
    // A missing final line end is not a change of its own.
    for (std::string* text : {&before, &after}) {
        if (!text->empty() && text->back() != '\n')
            *text += '\n';
    }
    auto a = lines_of(before);
    auto b = lines_of(after);
    size_t common = std::min(a.size(), b.size());
    size_t prefix = 0;
    while (prefix < common && a[prefix] == b[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < common - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    return {a.size() - prefix - suffix, b.size() - prefix - suffix};
}

// True when a value reads back as it was written: the reading trims blanks
// and drops one pair of quotes around it.
bool reads_back_unchanged(std::string_view value)
{
    constexpr std::string_view blanks = " \t\r\v\f";
    if (value.empty())
        return true;
    if (blanks.find(value.front()) != std::string_view::npos || blanks.find(value.back()) != std::string_view::npos)
        return false;
    bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return !quoted;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    std::string_view header = input.substr(0, newline);
    std::string_view file = input.substr(newline + 1);
    std::wstring section = platform::decode(next_field(header), platform::Charset::Utf8);
    std::wstring key = platform::decode(next_field(header), platform::Charset::Utf8);
    std::wstring value = platform::decode(header, platform::Charset::Utf8);

    auto doc = platform::IniDocument::parse(file);
    check(doc.serialize() == file);
    bool existed = doc.get(section, key).has_value();

    if (!doc.set(section, key, value)) {
        check(doc.serialize() == file);
        return 0;
    }
    std::string written = doc.serialize();
    auto reread = platform::IniDocument::parse(written);
    check(reread.serialize() == written);
    auto read_back = reread.get(section, key);
    check(read_back.has_value());
    if (reads_back_unchanged(platform::encode(value, platform::Charset::Utf8)))
        check(*read_back == value);

    Changed changed = changed_lines(std::string(file), written);
    if (existed) {
        // the key's own line, rewritten (or already as it would be written)
        check(changed.old_lines == changed.new_lines && changed.old_lines <= 1);
    } else {
        // the key added to its section, or a new section with the key
        check(changed.old_lines == 0 && (changed.new_lines == 1 || changed.new_lines == 2));
    }
    return 0;
}
