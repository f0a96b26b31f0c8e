#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace relays {

// The account the relay serves as: a user and its primary group.
struct RunAsAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Decides whom the server runs as, given the run_as setting (empty: not
// set) and the effective user it was started as. The server never relays
// as root: started as root it needs a run_as that is not root; started as
// another user, run_as must be empty or that user (only root can switch).
// Nothing, with `error` naming run_as, when that cannot be; otherwise the
// account to drop to, or an empty name when the process stays as it is.
std::optional<RunAsAccount> choose_run_as_account(const std::string& run_as, uid_t started_as, std::string& error);

// Becomes `account` for good: no supplementary groups, its group, its user
// (in that order, so the group can still be changed), no capabilities and
// no way to gain privileges again (PR_SET_NO_NEW_PRIVS). Checks that root
// cannot be regained. Call before any thread starts: capabilities and
// no_new_privs are per thread. False with `error` when any step fails; the
// process must then end.
bool drop_privileges(const RunAsAccount& account, std::string& error);

} // namespace relays
