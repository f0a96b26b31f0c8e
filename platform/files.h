#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Files and folders on wide paths, the one path type of this API. A path on
// disk is bytes, normally UTF-8; bytes that are not UTF-8 are carried in the
// wide path as the escapes of escaped_utf8.h, so any path converts both ways
// unchanged. Every function is reentrant.
namespace platform {

// The native bytes of a wide path.
std::string native_path(std::wstring_view path);

// The wide form of a path's native bytes.
std::wstring path_from_native(std::string_view native);

// Full path of the running executable, or empty when it cannot be read.
std::wstring executable_path();

bool path_exists(std::wstring_view path);
bool is_directory(std::wstring_view path);

// Creates one folder (mode 0777 less the umask). False when it failed,
// also when it already existed.
bool create_directory(std::wstring_view path);

// Makes sure `path` is a real folder (not a link) owned by the calling user
// that no one else can write to or read, creating it with mode 0700 when
// missing. False when the folder cannot be made safe.
bool ensure_private_directory(std::wstring_view path);

// Makes sure `path` is a real folder (not a link) owned by the calling user
// that no one else can write to, creating it with mode 0700 when missing.
// Others may read it. False when the folder cannot be made safe.
bool ensure_owned_directory(std::wstring_view path);

// True when something other than a folder stands at `path` (a file, a link
// whatever it points to, a pipe); links are not followed.
bool is_non_directory_entry(std::wstring_view path);

// The permission bits (07777) of what `path` names, links followed; nothing
// when it does not exist.
std::optional<unsigned> permission_bits(std::wstring_view path);

// Removes the entry at `path` (a link itself, never its target).
bool remove_file(std::wstring_view path);

// Moves `from` to `to` in one step, replacing a file at `to`.
bool rename_file(std::wstring_view from, std::wstring_view to);

// Creates or truncates a file of the caller's own (mode 0600) for writing.
// A link in its place is refused, never followed, so a link planted in a
// shared folder cannot redirect the write. Close-on-exec.
UniqueFd create_file_for_writing(std::wstring_view path);

// Opens for appending a regular file of the caller's own that is exactly
// `expected_size` bytes long: the file a download left and picks up again.
// A link in its place is refused, never followed; a file of another length
// or owner gives nothing, as does a missing one. Close-on-exec.
UniqueFd open_file_for_appending(std::wstring_view path, uint64_t expected_size);

// What reading a whole file gave.
struct FileContents {
    enum Outcome { kRead, kMissing, kUnusable } outcome;
    std::string bytes;
};

// The whole file at `path`, when it is a regular file that can be read (and,
// with `writable_only`, that its owner may write). A pipe or device never
// blocks the open; it is unusable like a folder.
FileContents read_regular_file(std::wstring_view path, bool writable_only = false);

// Atomically replaces the file at `path` with `contents` (a temporary file in
// the same folder, then a rename), keeping the old file's permission bits
// (0644 for a new file). False on failure; the old file is then unchanged.
bool replace_file_atomically(std::wstring_view path, std::string_view contents);

// The user's private temporary folder, ending in '/': $TMPDIR when set,
// otherwise the per-user folder "/tmp/<private_name>-<uid>". Empty when
// none is usable.
std::wstring temp_folder(std::string_view private_name);

// The user's private runtime folder for sockets and locks, ending in '/':
// $XDG_RUNTIME_DIR when set, otherwise the per-user folder
// "/tmp/<private_name>-<uid>". Empty when none is usable.
std::wstring runtime_folder(std::string_view private_name);

} // namespace platform
