#pragma once

#include "channels/fixed_proxy_record.h"
#include "platform/queue/messages.h"

#include <string>
#include <sys/types.h>
#include <vector>

// The command lines of the two relay programs: the argument vector they are
// started with, and the classic one-line text kept for display, tests and
// logs.
namespace channels {

// The longest command line the relay programs accept, in characters.
inline constexpr size_t kCommandLineLimit = 1023;

// Shown in place of a password wherever a command line is shown or stored.
inline constexpr wchar_t kMaskedPassword[] = L"******";

// The argument that tells greenlink where to read the upstream password: the
// read end of a pipe at descriptor 3.
inline constexpr wchar_t kPasswordFromFd3[] = L"fd:3";

struct RelayCommand {
    std::wstring program;                 // full path of the program
    std::vector<std::wstring> arguments;  // argv, one formatted field each
    std::wstring shown;                   // the one-line text, password masked
    // Length of the one-line text with the real password in it; a command
    // line longer than kCommandLineLimit is not started.
    size_t full_length = 0;
    std::string password;                 // bytes for descriptor 3; empty: none

    bool fits() const { return full_length <= kCommandLineLimit; }
};

// "\"%s\" -z 0x%x %s -g %d": greenlink in `install_dir`, the reporting
// window in hex, the upstream arguments "-x %d -t %d -u %s -w %s -i %s -d %d"
// when `upstream` is given (nothing otherwise), the tool's process id.
RelayCommand green_command(const std::wstring& install_dir, platform::WindowHandle window,
                           const FixedProxyRecord* upstream, pid_t tool_pid);

// "\"%s\" --hwnd %d --log2console false --parentId %d --logname \"%s\"":
// turbolinkLocal in `install_dir`, the window in decimal, the tool's process
// id, the log file sys/turbolinkupdatelog.txt of `install_dir`.
RelayCommand enhanced_command(const std::wstring& install_dir, platform::WindowHandle window, pid_t tool_pid);

} // namespace channels
