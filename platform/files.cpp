/*
 * Turns wide paths into native bytes and hands them to POSIX calls, reporting a failed call as
 * false, an empty result or an invalid descriptor. Folder checks meet in ensure_directory_with,
 * where a mask of forbidden bits sets how strict they are. Nothing is remembered between calls, so
 * an answer describes the file system at that moment and may be outdated by the next call. Code
 * that depends on a check therefore inspects the opened descriptor where it can.
 */
#include "platform/files.h"

#include "platform/escaped_utf8.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
    // An empty path stays empty, since it means that no folder is usable; adding a slash would
    // turn it into the root folder.
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

// Creates the folder when missing and checks that it is a real folder of
// the user's own with none of the `forbidden` permission bits.
bool ensure_directory_with(const std::string& native, mode_t forbidden)
{
    if (native.empty())
        return false;
    ::mkdir(native.c_str(), 0700);
    struct stat st;
    // The result of mkdir is ignored because an existing folder is fine; this check decides in
    // both cases. With lstat a link fails S_ISDIR even when it points to a folder.
    if (::lstat(native.c_str(), &st) != 0)
        return false;
    // With `forbidden` 0077 a folder of mode 0755 is refused, as 0755 & 0077 leaves 0055; with
    // 0022 nothing is left and it passes.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & forbidden) == 0;
}

// A folder of the user's own under /tmp, named by `prefix` and the user id.
std::string per_user_folder(std::string_view prefix)
{
    std::string dir = "/tmp/" + std::string(prefix) + "-" + std::to_string(::getuid());
    return ensure_directory_with(dir, 0077) ? dir + "/" : std::string();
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
    // readlink writes no terminating zero, so the returned length marks the end of the path.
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

bool ensure_private_directory(std::wstring_view path)
{
    return ensure_directory_with(native_path(path), 0077);
}

bool ensure_owned_directory(std::wstring_view path)
{
    return ensure_directory_with(native_path(path), 0022);
}

bool is_non_directory_entry(std::wstring_view path)
{
    struct stat st;
    return ::lstat(native_path(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<unsigned> permission_bits(std::wstring_view path)
{
    struct stat st;
    if (!stat_path(path, st))
        return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

bool remove_file(std::wstring_view path)
{
    return ::unlink(native_path(path).c_str()) == 0;
}

bool rename_file(std::wstring_view from, std::wstring_view to)
{
    return std::rename(native_path(from).c_str(), native_path(to).c_str()) == 0;
}

UniqueFd create_file_for_writing(std::wstring_view path)
{
    const std::string native = native_path(path);
    if (native.empty())
        return UniqueFd();
    return UniqueFd(::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
}

UniqueFd open_file_for_appending(std::wstring_view path, uint64_t expected_size)
{
    const std::string native = native_path(path);
    if (native.empty())
        return UniqueFd();
    UniqueFd fd(::open(native.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // The checks use the open descriptor, not the path, so they hold for the very file that will
    // be written even if the path is renamed meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        static_cast<uint64_t>(st.st_size) != expected_size)
        return UniqueFd();
    return fd;
}

FileContents read_regular_file(std::wstring_view path, bool writable_only)
{
    // O_NONBLOCK keeps a pipe from blocking the open; it is refused
    // afterwards like a folder.
    UniqueFd fd(::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // ENOENT is kept apart from other errors because a caller may create a missing file but must
    // leave an unusable one alone.
    if (!fd)
        return {errno == ENOENT ? FileContents::kMissing : FileContents::kUnusable, {}};
    struct stat st;
    // The owner's write bit is tested because replacing a file by rename doesn't need write
    // permission on the file itself; a 0444 file would otherwise be replaced.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (writable_only && (st.st_mode & S_IWUSR) == 0))
        return {FileContents::kUnusable, {}};
    FileContents result{FileContents::kRead, {}};
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // An error halfway drops the bytes read so far, so kRead stands for a complete file.
        if (n < 0)
            return {FileContents::kUnusable, {}};
        if (n == 0)
            return result;
        result.bytes.append(buffer, static_cast<size_t>(n));
    }
}

bool replace_file_atomically(std::wstring_view path, std::string_view contents)
{
    const std::string native = native_path(path);
    size_t slash = native.rfind('/');
    // "/etc/a.ini" gives "/etc", "a.ini" gives ".", and "/a.ini" gives an empty folder, which
    // still makes a correct temporary path in the root.
    std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash);
    mode_t mode = 0644;
    struct stat st;
    if (::stat(native.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    // mkostemp overwrites the X characters in this string, so `temp` later names the real file for
    // rename or unlink. It lies in the target's folder because rename cannot cross file systems.
    std::string temp = folder + "/.ini-XXXXXX";
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return false;
    bool ok = ::fchmod(fd.get(), mode) == 0;
    size_t done = 0;
    while (ok && done < contents.size()) {
        ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take fewer bytes than asked, so the loop goes on from `done`. Zero counts as
        // failure, or the loop might not end.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    ok = ok && ::fsync(fd.get()) == 0;
    // close stands left of && so that it runs after an earlier failure too; its own error also
    // prevents the rename.
    ok = ::close(fd.release()) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), native.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::wstring temp_folder(std::string_view private_name)
{
    const char* tmpdir = std::getenv("TMPDIR");
    std::string dir = (tmpdir && *tmpdir) ? with_trailing_slash(tmpdir) : per_user_folder(private_name);
    return path_from_native(dir);
}

std::wstring runtime_folder(std::string_view private_name)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A variable that names no existing folder is treated like an unset one, and the per-user
    // folder is used.
    if (runtime && *runtime && is_directory(path_from_native(runtime)))
        return path_from_native(with_trailing_slash(runtime));
    return path_from_native(per_user_folder(private_name));
}

} // namespace platform
