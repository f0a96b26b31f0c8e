#pragma once

#include <string>
#include <vector>

// The tool's positional arguments: account, password and an unused third.
struct CommandLineArgs {
    std::wstring account;
    std::wstring password;
    std::wstring program;
};

// Fills `args` from the program's own arguments.
void parse_command_line(CommandLineArgs& args);

// Fills `args` from an argument vector whose first entry is the program's
// path: two or three arguments are taken, any other count leaves all empty.
void parse_command_line(const std::vector<std::wstring>& argv, CommandLineArgs& args);
