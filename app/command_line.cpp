/*
 * Assigns the fields by position once the count fits; with two arguments (size 3) `program` keeps
 * the value it had.
 */
#include "app/command_line.h"

#include "platform/arguments.h"

void parse_command_line(const std::vector<std::wstring>& argv, CommandLineArgs& args)
{
    if (argv.size() != 3 && argv.size() != 4)
        return;
    args.account = argv[1];
    args.password = argv[2];
    if (argv.size() == 4)
        args.program = argv[3];
}

void parse_command_line(CommandLineArgs& args)
{
    parse_command_line(platform::program_arguments(), args);
}
