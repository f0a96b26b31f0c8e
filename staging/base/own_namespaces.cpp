/*
 * Moves the calling process into new namespaces, first directly and, where that gives EPERM,
 * together with a new user namespace whose id maps it then writes through /proc/self.
 */
#include "own_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace testsupport {
namespace {

bool write_proc(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

} // namespace

bool unshare_as_self(int flags)
{
    if (::unshare(flags) == 0)
        return true;
    if (errno != EPERM)
        return false;
    // Both ids are read before the second unshare: in a user namespace without maps these calls
    // return the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // setgroups has to be denied first, or the kernel refuses an unprivileged write to gid_map.
    // For user 1000 the map reads "1000 1000 1": one id, mapped to itself.
    return ::unshare(CLONE_NEWUSER | flags) == 0 && write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

} // namespace testsupport
