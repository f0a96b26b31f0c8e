#pragma once

// Namespaces of the calling process's own, for the test wrappers that run a
// program with a private view of the machine (hosts file, /dev/shm).
namespace testsupport {

// unshare(`flags`) (CLONE_NEWNS, CLONE_NEWPID, ...). Where the user may not
// (no CAP_SYS_ADMIN), the same inside a new user namespace that maps the
// user and group to themselves. False, with errno set, when neither works.
bool unshare_as_self(int flags);

} // namespace testsupport
