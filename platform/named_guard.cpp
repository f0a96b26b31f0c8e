#include "platform/named_guard.h"

#include "platform/codepage.h"
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

// File name for a guard name. Base64-style names hold '/', which a file
// name cannot; '-' never occurs in them, so the mapping stays one-to-one.
std::string lock_file_path(std::wstring_view folder_path, std::wstring_view name)
{
    std::string folder = native_path(folder_path);
    if (folder.empty())
        return {};
    std::string file = encode(name, Charset::Utf8);
    for (char& c : file) {
        if (c == '/')
            c = '-';
    }
    return folder + "guard-" + file;
}

struct flock whole_file_lock(short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

std::optional<NamedGuard> NamedGuard::create(std::wstring_view folder, std::wstring_view name)
{
    std::string path = lock_file_path(folder, name);
    if (path.empty())
        return std::nullopt;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return std::nullopt;
    struct flock lock = whole_file_lock(F_RDLCK);
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0)
        return std::nullopt;
    return NamedGuard(std::move(fd));
}

bool NamedGuard::exists(std::wstring_view folder, std::wstring_view name)
{
    std::string path = lock_file_path(folder, name);
    if (path.empty())
        return false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return false;
    // Asks whether an exclusive lock could be placed, without placing one:
    // any holder's shared lock conflicts with it.
    struct flock probe = whole_file_lock(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0)
        return false;
    return probe.l_type != F_UNLCK;
}

} // namespace platform
