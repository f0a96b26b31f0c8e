#pragma once

#include "platform/unique_fd.h"

#include <string_view>

// The desktop's "open" for a file that has already been opened and checked:
// the start works on the open descriptor, never on the path again, so the
// file that was checked is the file that starts even when the path is
// swapped in between.
namespace platform {

// Opens a regular file read-only for checking and starting, without
// following a link in the last component. Invalid when the file is missing,
// a link or not a regular file.
UniqueFd open_file_to_start(std::wstring_view path);

// Where the desktop's opener lives; started by this full path only.
inline constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

// Starts the open file `fd` as the shell's "open" does, with no arguments:
// a native program (an ELF image with an execute bit) runs directly as a
// new process; any other file is handed to the desktop opener as
// "/proc/self/fd/N", a descriptor the opener and whatever it starts inherit.
// True when the new process has started (for the opener: when the opener
// itself has started). The started process is detached: it is reaped by the
// system, not by the caller, and outlives the caller. Any thread may call;
// the caller keeps owning `fd`.
bool shell_open(int fd);

} // namespace platform
