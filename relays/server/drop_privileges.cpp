#include "relays/server/drop_privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace relays {
namespace {

// The passwd entry of `name`; nothing when there is none (or the lookup
// fails), with `error` set.
std::optional<RunAsAccount> look_up(const std::string& name, std::string& error)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int result = 0;
    while ((result = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) {
        error = "run_as: no such user \"" + name + "\"" +
                (result != 0 ? std::string(" (") + std::strerror(result) + ")" : std::string());
        return std::nullopt;
    }
    return RunAsAccount{name, entry.pw_uid, entry.pw_gid};
}

std::string errno_text(const char* step)
{
    return std::string(step) + ": " + std::strerror(errno);
}

} // namespace

std::optional<RunAsAccount> choose_run_as_account(const std::string& run_as, uid_t started_as, std::string& error)
{
    if (run_as.empty()) {
        if (started_as == 0) {
            error = "run_as: started as root without run_as; the relay server does not serve as root (set run_as "
                    "to an unprivileged user, e.g. run_as=nobody)";
            return std::nullopt;
        }
        return RunAsAccount{};
    }
    std::optional<RunAsAccount> account = look_up(run_as, error);
    if (!account)
        return std::nullopt;
    if (account->uid == 0) {
        error = "run_as: \"" + run_as + "\" is root; the relay server does not serve as root";
        return std::nullopt;
    }
    if (started_as != 0) {
        if (account->uid != started_as) {
            error = "run_as: \"" + run_as + "\" is another user than the one the server was started as (uid " +
                    std::to_string(started_as) + "); only root can switch users";
            return std::nullopt;
        }
        return RunAsAccount{};  // already that user
    }
    return account;
}

bool drop_privileges(const RunAsAccount& account, std::string& error)
{
    if (::setgroups(0, nullptr) != 0) {
        error = errno_text("setgroups");
        return false;
    }
    if (::setgid(account.gid) != 0) {
        error = errno_text("setgid");
        return false;
    }
    if (::setuid(account.uid) != 0) {
        error = errno_text("setuid");
        return false;
    }
    // setuid() from root to another user already empties the permitted and
    // effective sets; the ambient and inheritable ones are cleared too, so
    // nothing can come back through an exec.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        error = errno_text("clearing the ambient capabilities");
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capset, &header, none) != 0) {
        error = errno_text("clearing the capabilities");
        return false;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = errno_text("PR_SET_NO_NEW_PRIVS");
        return false;
    }
#if defined(__SANITIZE_ADDRESS__)
    // The changed user left the process undumpable, and the leak checker
    // must trace its own process at exit; sanitizer builds only (in a
    // release build another process of the same user must not read it).
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
#endif
    if (::setuid(0) != -1 || ::getuid() != account.uid || ::geteuid() != account.uid ||
        ::getgid() != account.gid || ::getegid() != account.gid) {
        error = "privileges could not be dropped for good: root can still be regained";
        return false;
    }
    return true;
}

} // namespace relays
