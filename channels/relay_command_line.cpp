/*
 * Builds the start commands of the two relay programs. Each builder fills the same fields twice,
 * once as an argument vector for starting the program and once as a single line for showing, so a
 * change to one form has to be made in the other as well. The green builder also carries the
 * upstream password apart from both forms and works out how long the line would be with it.
 */
#include "channels/relay_command_line.h"

#include "platform/files.h"
#include "util/encoding.h"
#include "util/format.h"

namespace channels {

RelayCommand green_command(const std::wstring& install_dir, platform::WindowHandle window,
                           const FixedProxyRecord* upstream, pid_t tool_pid)
{
    RelayCommand command;
    command.program = install_dir + L"greenlink.exe";
    command.arguments = {command.program, L"-z", util::format_wide(L"0x%x", window.value)};

    std::wstring upstream_text;
    size_t masked_chars = 0;
    size_t password_chars = 0;
    if (upstream) {
        std::wstring user = util::gbk_to_wide(upstream->user);
        std::wstring password = util::gbk_to_wide(upstream->password);
        std::wstring address = util::gbk_to_wide(upstream->address);
        // Either text alone switches authentication on: a user name with an empty password still
        // gives -t 1.
        int auth = upstream->user.empty() && upstream->password.empty() ? 0 : 1;
        // The mask has a fixed six characters, so the shown line does not reveal the password's
        // length; an empty password stays visibly empty.
        std::wstring shown_password = password.empty() ? L"" : kMaskedPassword;
        upstream_text = util::format_wide(L"-x %d -t %d -u %ls -w %ls -i %ls -d %d", upstream->kind, auth,
                                          user.c_str(), shown_password.c_str(), address.c_str(),
                                          static_cast<int>(upstream->port));
        masked_chars = shown_password.size();
        password_chars = password.size();
        // The child reads the password in the same encoding as its arguments.
        command.password = platform::native_path(password);
        // Each value is its own element, so an empty user or a blank inside one cannot shift the
        // fields after it. The -w value is only the pointer to descriptor 3, which keeps the
        // password itself out of the argument vector.
        command.arguments.insert(command.arguments.end(),
                                 {L"-x", std::to_wstring(upstream->kind), L"-t", std::to_wstring(auth), L"-u", user,
                                  L"-w", password.empty() ? L"" : kPasswordFromFd3, L"-i", address, L"-d",
                                  std::to_wstring(upstream->port)});
    }
    command.arguments.insert(command.arguments.end(), {L"-g", std::to_wstring(tool_pid)});
    command.shown = util::format_wide(L"\"%ls\" -z 0x%x %ls -g %d", command.program.c_str(), window.value,
                                      upstream_text.c_str(), static_cast<int>(tool_pid));
    // A shown line of 100 characters with the 6-character mask and a 10-character password counts
    // as 104. Without an upstream or a password both corrections are 0.
    command.full_length = command.shown.size() - masked_chars + password_chars;
    return command;
}

RelayCommand enhanced_command(const std::wstring& install_dir, platform::WindowHandle window, pid_t tool_pid)
{
    RelayCommand command;
    command.program = install_dir + L"turbolinkLocal.exe";
    std::wstring log = install_dir + L"sys/turbolinkupdatelog.txt";
    int hwnd = static_cast<int>(window.value);
    command.arguments = {command.program, L"--hwnd",   std::to_wstring(hwnd), L"--log2console", L"false",
                         L"--parentId",   std::to_wstring(tool_pid), L"--logname", log};
    // The quotes around the two paths belong to the one-line text only; the vector needs none, as
    // its elements are already separate.
    command.shown = util::format_wide(L"\"%ls\" --hwnd %d --log2console false --parentId %d --logname \"%ls\"",
                                      command.program.c_str(), hwnd, static_cast<int>(tool_pid), log.c_str());
    command.full_length = command.shown.size();
    return command;
}

} // namespace channels
