#include "platform/files.h"

#include "platform/escaped_utf8.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

bool stat_path(std::wstring_view path, struct stat& st)
{
    return ::stat(native_path(path).c_str(), &st) == 0;
}

std::string with_trailing_slash(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// A folder of the user's own under /tmp, named by `prefix` and the user id.
std::string per_user_folder(const char* prefix)
{
    std::string dir = "/tmp/" + std::string(prefix) + "-" + std::to_string(::getuid());
    return ensure_private_directory(dir) ? dir + "/" : std::string();
}

} // namespace

std::string native_path(std::wstring_view path)
{
    return encode_escaped_utf8(path);
}

std::wstring path_from_native(std::string_view native)
{
    return decode_escaped_utf8(native);
}

std::wstring executable_path()
{
    char buffer[PATH_MAX + 1] = {};
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return {};
    return path_from_native(std::string_view(buffer, static_cast<size_t>(n)));
}

bool path_exists(std::wstring_view path)
{
    struct stat st;
    return stat_path(path, st);
}

bool is_directory(std::wstring_view path)
{
    struct stat st;
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

bool create_directory(std::wstring_view path)
{
    return ::mkdir(native_path(path).c_str(), 0777) == 0;
}

// Creates the folder when missing and checks that it is a real folder of
// the user's own with none of the `forbidden` permission bits.
static bool ensure_directory_with(const std::string& native, mode_t forbidden)
{
    if (native.empty())
        return false;
    ::mkdir(native.c_str(), 0700);
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & forbidden) == 0;
}

bool ensure_private_directory(const std::string& native)
{
    return ensure_directory_with(native, 0077);
}

bool ensure_owned_directory(const std::string& native)
{
    return ensure_directory_with(native, 0022);
}

std::wstring temp_folder()
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = (tmpdir && *tmpdir) ? with_trailing_slash(tmpdir) : per_user_folder("qupdate-tmp");
    return path_from_native(dir);
}

std::string runtime_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && is_directory(path_from_native(runtime)))
        return with_trailing_slash(runtime);
    return per_user_folder("qupdate-run");
}

} // namespace platform
