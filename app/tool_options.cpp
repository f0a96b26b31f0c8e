/*
 * Scans the leading options into a struct, then erases them from the vector in one go, so that the
 * positional arguments move up directly behind the program's path. An unknown option returns
 * before the erase and leaves the vector as it was.
 */
#include "app/tool_options.h"

#include "platform/files.h"

#include <string_view>

namespace {

constexpr std::wstring_view kHeadless = L"--headless";

} // namespace

std::optional<ToolOptions> take_tool_options(std::vector<std::wstring>& argv, std::string& error)
{
    ToolOptions options;
    // Index of the first argument not yet consumed; it starts at 1 because the program's path
    // stays.
    std::size_t taken = 1;
    // Only leading arguments that start with "--" are options, so an
    // account or password given after them is read as it is.
    for (; taken < argv.size() && argv[taken].starts_with(L"--"); ++taken) {
        const std::wstring& option = argv[taken];
        if (option == L"--") {
            // The break skips the loop's own increment, so the separator is counted here;
            // otherwise it would stay behind as the first positional argument.
            ++taken;
            break;
        }
        if (option == L"--help") {
            options.help = true;
        } else if (option == L"--print-status") {
            options.print_status = true;
        } else if (option == kHeadless) {
            options.headless = true;
            options.print_status = true;
        } else if (option.starts_with(kHeadless) && option.size() > kHeadless.size() + 1 &&
                   option[kHeadless.size()] == L'=') {
            // Needs at least one character after the "=": "--headless=a.png" gives "a.png", while
            // a bare "--headless=" has 11 characters, not more than 10 + 1, and ends as an unknown
            // option.
            options.headless = true;
            options.print_status = true;
            options.picture_path = platform::native_path(option.substr(kHeadless.size() + 1));
        } else {
            error = "unknown option: " + platform::native_path(option);
            return std::nullopt;
        }
    }
    // For {qupdate, --headless, --, --bob, pw} `taken` is 3, which leaves {qupdate, --bob, pw}.
    // Without options it is 1 and the range is empty.
    argv.erase(argv.begin() + 1, argv.begin() + static_cast<std::ptrdiff_t>(taken));
    return options;
}

std::string tool_usage(const std::string& program)
{
    return "Usage: " + program + " [--headless[=PNG]] [--print-status] [--] [ACCOUNT PASSWORD [IGNORED]]\n"
           "Downloads the product installer into the private temporary folder, verifies its\n"
           "code signature and opens it once the window has closed.\n"
           "\n"
           "  ACCOUNT PASSWORD  the user's login, shown in the window (31 characters each)\n"
           "  --headless[=PNG]  run the window without a display (needed when $DISPLAY is\n"
           "                    unset), printing each status text on standard output;\n"
           "                    with PNG, write the window's last picture there\n"
           "  --print-status    print each status text on standard output as it changes\n"
           "  --help            show this text\n"
           "  --                end of the options (for an account that starts with --)\n"
           "\n"
           "Settings: sys/settings.ini beside the program (see the commented example), each\n"
           "key overridable by the environment variable QUPDATE_<KEY IN UPPER CASE>.\n"
           "\n"
           "Exit status: 0 once the window has closed; -1 (seen by the shell as 255) at once\n"
           "when another copy from the same folder runs; 2 for a usage error or when no\n"
           "display is available and --headless was not given.\n";
}
