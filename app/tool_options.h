#pragma once

#include <optional>
#include <string>
#include <vector>

// The tool's own options, which come before the positional arguments and
// are taken out of the argument vector before it is read as account,
// password and the unused third:
//   --help             prints the usage and ends
//   --                 ends the options
//   --headless[=PNG]   runs the window without a display; with a file
//                      name, the window's last picture goes there as PNG
//   --print-status     prints each status text on standard output as it
//                      changes (always so when headless)
struct ToolOptions {
    bool help = false;
    bool headless = false;
    bool print_status = false;
    std::string picture_path;
};

// Reads and removes the leading options of `argv` (the program's path
// first). Nothing, with `error` set, for an option it does not know.
std::optional<ToolOptions> take_tool_options(std::vector<std::wstring>& argv, std::string& error);

// The usage text for --help.
std::string tool_usage(const std::string& program);
