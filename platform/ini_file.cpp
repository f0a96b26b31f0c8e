#include "platform/ini_file.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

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
    size_t close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(t.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> key_of(std::string_view line)
{
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[')
        return std::nullopt;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

std::string utf8(std::wstring_view s)
{
    return encode(s, Charset::Utf8);
}

// Where a section's lines are: its header line, and one past its last
// key line (so additions go right after the section's content, before any
// blank lines that separate it from the next section).
struct SectionSpan {
    size_t header;
    size_t end;
};

std::optional<SectionSpan> find_section(const std::vector<std::string>& lines, std::string_view section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        auto name = section_of(lines[i]);
        if (!name || !equal_ignoring_case(*name, section))
            continue;
        size_t end = i + 1;
        for (size_t j = i + 1; j < lines.size() && !section_of(lines[j]); ++j) {
            if (!trim(lines[j]).empty())
                end = j + 1;
        }
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

} // namespace

IniDocument IniDocument::parse(std::string_view text)
{
    IniDocument doc;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    doc.ends_with_newline_ = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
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
    std::string native = native_path(path);
    UniqueFd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? std::optional<IniDocument>(IniDocument()) : std::nullopt;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return parse(text);
}

IniDocument IniDocument::load(const std::wstring& path)
{
    std::ifstream in(native_path(path), std::ios::binary);
    if (!in)
        return IniDocument();
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text);
}

std::optional<std::wstring> IniDocument::get(std::wstring_view section, std::wstring_view key) const
{
    std::string wanted_key = utf8(key);
    auto span = find_section(lines_, utf8(section));
    if (!span)
        return std::nullopt;
    for (size_t i = span->header + 1; i < span->end; ++i) {
        auto line = key_of(lines_[i]);
        if (line && equal_ignoring_case(line->key, wanted_key))
            return decode(line->value, Charset::Utf8);
    }
    return std::nullopt;
}

void IniDocument::set(std::wstring_view section, std::wstring_view key, std::wstring_view value)
{
    std::string name = utf8(section);
    std::string wanted_key = utf8(key);
    std::string new_value = utf8(value);
    auto span = find_section(lines_, name);
    if (!span) {
        lines_.push_back("[" + name + "]");
        lines_.push_back(wanted_key + "=" + new_value);
        ends_with_newline_ = true;
        return;
    }
    for (size_t i = span->header + 1; i < span->end; ++i) {
        auto line = key_of(lines_[i]);
        if (line && equal_ignoring_case(line->key, wanted_key)) {
            bool crlf = !lines_[i].empty() && lines_[i].back() == '\r';
            lines_[i] = std::string(line->key) + "=" + new_value + (crlf ? "\r" : "");
            return;
        }
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(span->end), wanted_key + "=" + new_value);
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
    errno = 0;
    long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || number > INT_MAX || number < INT_MIN)
        return number < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(number);
}

bool replace_file_atomically(const std::string& native, std::string_view contents)
{
    size_t slash = native.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
    mode_t mode = 0644;
    struct stat st;
    if (::stat(native.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    std::string temp = folder + "/.ini-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return false;
    bool ok = ::fchmod(fd.get(), mode) == 0;
    size_t done = 0;
    while (ok && done < contents.size()) {
        ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd.get()) == 0;
    ok = ::close(fd.release()) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), native.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool ini_write_string(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                      std::wstring_view value)
{
    // A file that exists but cannot be read, or is read-only, is never
    // replaced: its contents would be lost.
    auto doc = IniDocument::load_for_update(path);
    if (!doc)
        return false;
    doc->set(section, key, value);
    return replace_file_atomically(native_path(path), doc->serialize());
}

} // namespace platform
