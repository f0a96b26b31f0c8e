// Stands where a desktop application or a started program would: records
// what it was started on so that a test can see which file really ran.
// With an argument (started by the desktop opener) it copies that file;
// without (started directly) it copies its own executable image. The copy
// goes to $QU_OPEN_RECORD, the arguments to $QU_OPEN_RECORD.args, each
// written to a temporary name first and renamed, so a reader never sees
// half a record. With $QU_OPEN_ANNOUNCE it also appends "installer
// opened: <path>" to that file or FIFO (the demo reads one and prints it).
#include "platform/unique_fd.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits.h>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool write_atomically(const std::string& path, const std::string& contents)
{
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// One write of a short line, so a FIFO takes it whole beside other
// writers. Non-blocking: a FIFO whose reader is gone fails at once rather
// than holding the handler.
void announce(const char* path, const std::string& line)
{
    platform::UniqueFd out(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!out)
        return;
    [[maybe_unused]] ssize_t written = ::write(out.get(), line.data(), line.size());
}

} // namespace

int main(int argc, char** argv)
{
    const char* record = std::getenv("QU_OPEN_RECORD");
    if (!record || !*record)
        return 2;
    const char* source = argc > 1 ? argv[1] : "/proc/self/exe";
    std::ifstream in(source, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(argv[i]) + "\n";
    if (const char* announcements = std::getenv("QU_OPEN_ANNOUNCE"); announcements && *announcements) {
        // The opener may be handed a descriptor's path: name the file.
        char* real = ::realpath(source, nullptr);
        announce(announcements, std::string("installer opened: ") + (real ? real : source) + "\n");
        std::free(real);
    }
    // The arguments go first: the test waits for the record itself.
    return write_atomically(std::string(record) + ".args", args) && write_atomically(record, contents) ? 0 : 1;
}
