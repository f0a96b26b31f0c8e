#pragma once

#include <string>
#include <string_view>

// File-system queries on wide paths. A path on disk is bytes, normally
// UTF-8; bytes that are not UTF-8 are carried in the wide path as the
// escapes of escaped_utf8.h, so any path converts both ways unchanged.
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
bool ensure_private_directory(const std::string& native);

// Makes sure `path` is a real folder (not a link) owned by the calling user
// that no one else can write to, creating it with mode 0700 when missing.
// Others may read it. False when the folder cannot be made safe.
bool ensure_owned_directory(const std::string& native);

// The user's private temporary folder, ending in '/': $TMPDIR when set,
// otherwise a per-user folder under /tmp. Empty when none is usable.
std::wstring temp_folder();

// The user's private runtime folder for sockets and locks, ending in '/':
// $XDG_RUNTIME_DIR when set, otherwise a per-user folder under /tmp.
// Empty when none is usable.
std::string runtime_folder();

} // namespace platform
