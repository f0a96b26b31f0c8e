/*
 * Collects an inherited descriptor's bytes into a string, up to a fixed size.
 */
#include "relays/programs_common/secret_descriptor.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace relays::programs {

std::optional<std::string> read_secret_descriptor(int fd)
{
    if (::fcntl(fd, F_GETFD) < 0)
        return std::nullopt;
    // Owned only after fcntl() has shown it open; from here on each return closes it.
    platform::UniqueFd owned(fd);
    std::string bytes;
    char buffer[512];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
        // Checked after each read, so bytes holds at most 4096 + 512.
        if (bytes.size() > kSecretLimit)
            return std::nullopt;
    }
}

} // namespace relays::programs
