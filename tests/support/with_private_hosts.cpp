// Runs a program with a private /etc/hosts: with_private_hosts HOSTS PROGRAM
// [ARGS...]. The program gets a mount namespace of its own in which HOSTS is
// bound over /etc/hosts, so it can resolve names that the rest of the
// machine (the process under test) cannot. Needs CAP_SYS_ADMIN.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

// A mount namespace of our own; for an unprivileged user, inside a user
// namespace that maps the user and group to themselves.
bool unshare_mounts()
{
    if (::unshare(CLONE_NEWNS) == 0)
        return true;
    if (errno != EPERM)
        return false;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HOSTS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    if (!unshare_mounts()) {
        std::perror("unshare");
        return 1;
    }
    // Keep the bind mount from propagating back to the shared namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(argv[1], "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("mount");
        return 1;
    }
    ::execvp(argv[2], argv + 2);
    std::perror("execvp");
    return 127;
}
