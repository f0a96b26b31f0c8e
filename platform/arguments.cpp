/*
 * Splits the kernel's NUL-separated command line into decoded arguments.
 */
#include "platform/arguments.h"

#include "platform/codepage.h"

#include <fstream>
#include <iterator>

namespace platform {

std::vector<std::wstring> program_arguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> args;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        // Empty arguments survive and the closing NUL adds none: "a\0\0b\0" gives "a", "" and "b".
        // A last piece without a NUL runs to the end.
        if (end == std::string::npos)
            end = raw.size();
        args.push_back(decode(std::string_view(raw).substr(start, end - start), Charset::Utf8));
        start = end + 1;
    }
    return args;
}

} // namespace platform
