#pragma once

#include <string>

// The installation and temporary folders and small path helpers. Paths use
// '/'; the text helpers accept both separators.
namespace util {

// Folder of the running executable, ending in '/'. Computed once on first
// call (thread-safe) and unchanged afterwards, even if the file moves.
const std::wstring& module_dir();

// The user's private temporary folder, ending in '/', or empty.
std::wstring temp_dir();

// The user's private runtime folder for the tool's locks and sockets,
// ending in '/', or empty.
std::wstring runtime_dir();

bool directory_exists(const std::wstring& path);

// Creates every missing folder along `path`. Reports nothing: callers check
// for the folder afterwards.
void make_dirs(const std::wstring& path);

// Last component of `path`. A backslash is preferred over a later slash.
std::wstring file_name_of(const std::wstring& path);

} // namespace util
