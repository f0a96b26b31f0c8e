#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An INI file read and written with the private-profile rules: section and
// key names compared ignoring ASCII case, names and values trimmed of
// blanks, one matching pair of quotes ('...' or "...") around a value
// dropped, the first matching section and key win, lines that are neither a
// section header nor "key=value" are kept but ignored. The file is UTF-8;
// byte-order marks at its start are skipped when reading and kept when
// writing. Not thread-safe: one document per caller.
class IniDocument {
public:
    // A missing file, or anything but a readable regular file (a folder, a
    // pipe), gives an empty document.
    static IniDocument load(const std::wstring& path);
    static IniDocument parse(std::string_view utf8);
    // For a change: an empty document when the file does not exist, nothing
    // when it exists but is not a regular file, cannot be read or is
    // read-only.
    static std::optional<IniDocument> load_for_update(const std::wstring& path);

    // The value of `key` in `section`, or nothing when either is missing.
    std::optional<std::wstring> get(std::wstring_view section, std::wstring_view key) const;

    // Sets `key` in `section`, changing only that key's line; a missing key
    // is added at the end of its section, a missing section at the end.
    // Every other byte of the document stays as it was. False, and nothing
    // changed, when the names or the value would not read back as written:
    // a line break anywhere, '=' in the key or ']' in the section, a key
    // that would read as a comment or a header, names with outer blanks.
    bool set(std::wstring_view section, std::wstring_view key, std::wstring_view value);

    std::string serialize() const;

private:
    struct SectionSpan {
        size_t header;
        size_t end;  // one past its last non-blank line
    };

    // Line `i` as it is read: the first one without the byte-order marks.
    std::string_view content(size_t i) const;
    std::optional<SectionSpan> find_section(std::string_view name) const;

    std::vector<std::string> lines_;  // without line ends; '\r' kept as read
    size_t mark_bytes_ = 0;           // byte-order marks that open the first line
    bool ends_with_newline_ = true;
};

// Reads `key` of `section` from the file at `path`: the value cut to
// `max_chars` characters, or `fallback` when the file, section or key is
// missing.
std::wstring ini_read_string(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                             std::wstring_view fallback, size_t max_chars);

// The leading decimal number of the value (optional sign), 0 when it has
// none, `fallback` when the file, section or key is missing.
int ini_read_int(const std::wstring& path, std::wstring_view section, std::wstring_view key, int fallback);

// Writes `key` = `value` into the file at `path`, creating the file or the
// section when missing. The file is replaced atomically (a temporary file in
// the same folder, then a rename); its folder must exist. A read-only or
// unreadable file, or something other than a regular file, is left alone.
// False on failure, also when IniDocument::set refuses the names or value.
bool ini_write_string(const std::wstring& path, std::wstring_view section, std::wstring_view key,
                      std::wstring_view value);

} // namespace platform
