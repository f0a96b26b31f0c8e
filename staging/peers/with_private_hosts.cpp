// Runs a program with a private /etc/hosts: with_private_hosts HOSTS PROGRAM
// [ARGS...]. The program gets a mount namespace of its own in which HOSTS is
// bound over /etc/hosts, so it can resolve names that the rest of the
// machine (the process under test) cannot. Needs CAP_SYS_ADMIN.
#include "own_namespaces.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HOSTS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    // A mount namespace of our own (inside a user namespace of our own for
    // an unprivileged user).
    if (!testsupport::unshare_as_self(CLONE_NEWNS)) {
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
