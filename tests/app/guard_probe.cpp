// A small program that uses the instance guard the way the tool does, so the
// tests can run it from several installation folders at once.
//   guard_probe name   prints the guard's name
//   guard_probe hold   takes the guard, prints "held" (or "failed"), waits
//   guard_probe check  exits 1 when another copy holds the guard, else 0
//   guard_probe args   prints account, password and program, one a line
#include "app/command_line.h"
#include "app/instance_guard.h"
#include "util/encoding.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void print_line(const std::wstring& text)
{
    util::Utf8String utf8 = util::wide_to_utf8(text);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (std::strcmp(argv[1], "name") == 0) {
        print_line(util::instance_mutex_name());
        return 0;
    }
    if (std::strcmp(argv[1], "check") == 0)
        return util::another_instance_running() ? 1 : 0;
    if (std::strcmp(argv[1], "hold") == 0) {
        auto guard = util::create_instance_mutex();
        print_line(guard ? L"held" : L"failed");
        for (;;)
            ::pause();
    }
    if (std::strcmp(argv[1], "args") == 0) {
        CommandLineArgs args;
        parse_command_line(args);
        print_line(args.account);
        print_line(args.password);
        print_line(args.program);
        return 0;
    }
    return 2;
}
