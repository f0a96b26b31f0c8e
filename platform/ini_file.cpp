/*
 * Holds an INI text as raw lines and interprets them when a key is looked up, so an edit touches
 * few lines and the rest is written back as read. parse splits the text, find_section gives the
 * range of lines that get and set search, and serialize joins the lines again. The ini_ functions
 * keep no document between calls: the readers load the file anew, and the writer loads, changes
 * and replaces the whole file. Several changes to one file are cheaper on a single IniDocument.
 */
#include "platform/ini_file.h"

#include "platform/codepage.h"
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {
namespace {

// '\r' is in the set so that the one left by a CRLF line end is trimmed away; '\n' is not needed,
// as lines are split at it.
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s)
{
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

char ascii_lower(char c)
{
    // Only ASCII letters are folded, independent of the locale. Bytes of multi-byte UTF-8
    // characters must match exactly, so "Ä" and "ä" are different names.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

// The section name of a header line "[name]", or nothing.
std::optional<std::string_view> section_of(std::string_view line)
{
    std::string_view t = trim(line);
    if (t.size() < 2 || t.front() != '[')
        return std::nullopt;
    // The first ']' ends the name and the rest of the line is ignored: "[main] ; note" has it at
    // index 5 and gives "main". "[]" is a header with an empty name.
    size_t close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(t.substr(1, close - 1));
}

// Both views point into the line given to key_of, so they are valid only until that line is
// changed or destroyed.
struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> key_of(std::string_view line)
{
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return std::nullopt;
    // The first '=' separates, so "a=b=c" is key "a" with value "b=c". A line without one is no
    // key line at all.
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// A trimmed value without one matching pair of quotes around it.
std::string_view unquote(std::string_view value)
{
    // The size test keeps a lone quote from serving as both opening and closing one. Blanks inside
    // the quotes survive, because trimming came before.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::string utf8(std::wstring_view s)
{
    return encode(s, Charset::Utf8);
}

bool has_line_break(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool has_outer_blanks(std::string_view s)
{
    return !s.empty() && (kBlanks.find(s.front()) != std::string_view::npos ||
                          kBlanks.find(s.back()) != std::string_view::npos);
}

// True when "[section]" and "key=value" read back as exactly these.
bool storable(std::string_view section, std::string_view key, std::string_view value)
{
    if (has_line_break(section) || has_line_break(key) || has_line_break(value))
        return false;
    // section_of stops at the first ']', so a section "a]b" would read back as "a".
    if (section.find(']') != std::string_view::npos || has_outer_blanks(section))
        return false;
    // A key "a=b" with value "c" would read back as key "a" with value "b=c".
    if (key.find('=') != std::string_view::npos || has_outer_blanks(key))
        return false;
    return key.empty() || (key.front() != ';' && key.front() != '[');
}

} // namespace

std::string_view IniDocument::content(size_t i) const
{
    std::string_view line = lines_[i];
    // The marks stay in the stored line so that serialize writes them back. They are hidden here,
    // or a header on the first line would not start with '['.
    return i == 0 ? line.substr(mark_bytes_) : line;
}

// A section's lines: its header line, and one past its last non-blank
// line (so additions go right after the section's content, before any
// blank lines that separate it from the next section).
std::optional<IniDocument::SectionSpan> IniDocument::find_section(std::string_view section) const
{
    // The first matching header wins; a later section of the same name is not searched or merged.
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = section_of(content(i));
        if (!name || !equal_ignoring_case(*name, section))
            continue;
        size_t end = i + 1;
        for (size_t j = i + 1; j < lines_.size() && !section_of(lines_[j]); ++j) {
            if (!trim(lines_[j]).empty())
                end = j + 1;
        }
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

IniDocument IniDocument::parse(std::string_view text)
{
    IniDocument doc;
    // Editors write one mark; a file saved twice by careless tools has two.
    while (text.substr(doc.mark_bytes_, kByteOrderMark.size()) == kByteOrderMark)
        doc.mark_bytes_ += kByteOrderMark.size();
    // An empty text counts as ending in a newline, so the first lines added to a new document are
    // closed with one.
    doc.ends_with_newline_ = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        // "a\nb" gives two lines and no final newline; "a\n" gives one line and the flag, not an
        // extra empty line. serialize relies on this to give back the same bytes.
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        doc.lines_.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return doc;
}

std::optional<IniDocument> IniDocument::load_for_update(const std::wstring& path)
{
    FileContents file = read_regular_file(path, true);
    switch (file.outcome) {
    case FileContents::kRead:
        return parse(file.bytes);
    case FileContents::kMissing:
        return IniDocument();
    case FileContents::kUnusable:
        break;
    }
    return std::nullopt;
}

IniDocument IniDocument::load(const std::wstring& path)
{
    FileContents file = read_regular_file(path, false);
    return file.outcome == FileContents::kRead ? parse(file.bytes) : IniDocument();
}

std::optional<std::wstring> IniDocument::get(std::wstring_view section, std::wstring_view key) const
{
    std::string wanted_key = utf8(key);
    auto span = find_section(utf8(section));
    if (!span)
        return std::nullopt;
    // The search begins below a header, so keys that stand before the first section are not found.
    for (size_t i = span->header + 1; i < span->end; ++i) {
        auto line = key_of(lines_[i]);
        if (line && equal_ignoring_case(line->key, wanted_key))
            return decode(unquote(line->value), Charset::Utf8);
    }
    return std::nullopt;
}

bool IniDocument::set(std::wstring_view section, std::wstring_view key, std::wstring_view value)
{
    std::string name = utf8(section);
    std::string wanted_key = utf8(key);
    std::string new_value = utf8(value);
    if (!storable(name, wanted_key, new_value))
        return false;
    auto span = find_section(name);
    if (!span) {
        lines_.push_back("[" + name + "]");
        lines_.push_back(wanted_key + "=" + new_value);
        ends_with_newline_ = true;
        return true;
    }
    for (size_t i = span->header + 1; i < span->end; ++i) {
        auto line = key_of(lines_[i]);
        if (line && equal_ignoring_case(line->key, wanted_key)) {
            bool crlf = !lines_[i].empty() && lines_[i].back() == '\r';
            // The key keeps the file's spelling and a CRLF ending stays: "Name = x\r" set to "y"
            // becomes "Name=y\r". line->key points into the old line, so the new text must be
            // built completely before the assignment replaces it.
            lines_[i] = std::string(line->key) + "=" + new_value + (crlf ? "\r" : "");
            return true;
        }
    }
    // Inserting at the span's end puts the key after the section's last non-blank line and keeps
    // the blank lines before the next header.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(span->end), wanted_key + "=" + new_value);
    return true;
}

std::string IniDocument::serialize() const
{
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i];
        if (i + 1 < lines_.size() || ends_with_newline_)
            out += '\n';
    }
    return out;
}

std::wstring ini_read_string(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                             std::wstring_view fallback, size_t max_chars)
{
    auto value = IniDocument::load(path).get(section, key);
    std::wstring result(value ? *value : std::wstring(fallback));
    // The limit applies to the fallback as well as to a value from the file.
    if (result.size() > max_chars)
        result.resize(max_chars);
    return result;
}

int ini_read_int(const std::wstring& path, std::wstring_view section, std::wstring_view key, int fallback)
{
    auto value = IniDocument::load(path).get(section, key);
    if (!value)
        return fallback;
    std::string text = utf8(*value);
    // strtoll sets errno on overflow but doesn't clear it, so an old ERANGE would spoil the test
    // below.
    errno = 0;
    long long number = std::strtoll(text.c_str(), nullptr, 10);
    // Numbers outside int are clamped by sign: "3000000000" gives INT_MAX. On ERANGE strtoll
    // returns its own largest or smallest value, so the sign still holds.
    if (errno == ERANGE || number > INT_MAX || number < INT_MIN)
        return number < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(number);
}

bool ini_write_string(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                      std::wstring_view value)
{
    // A file that exists but cannot be read, or is read-only, is never
    // replaced: its contents would be lost.
    auto doc = IniDocument::load_for_update(path);
    if (!doc || !doc->set(section, key, value))
        return false;
    return replace_file_atomically(path, doc->serialize());
}

} // namespace platform
