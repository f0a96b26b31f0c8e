#include "platform/process/secret_pipe.h"

#include <fcntl.h>
#include <climits>
#include <cerrno>
#include <unistd.h>

namespace platform {

UniqueFd secret_pipe(std::string_view bytes)
{
    // Up to PIPE_BUF bytes fit in an empty pipe in one write, so writing
    // before the reader starts can never block.
    if (bytes.size() > PIPE_BUF)
        return {};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    if (!bytes.empty()) {
        ssize_t written;
        do {
            written = ::write(write_end.get(), bytes.data(), bytes.size());
        } while (written < 0 && errno == EINTR);
        if (written != static_cast<ssize_t>(bytes.size()))
            return {};
    }
    return read_end;
}

} // namespace platform
