#include "util/folders.h"

#include "platform/files.h"

namespace util {

const std::wstring& module_dir()
{
    // A function-local static is initialised once, under the runtime's own
    // lock, with every other caller waiting for the finished value.
    static const std::wstring dir = [] {
        std::wstring path = platform::executable_path();
        size_t slash = path.find_last_of(L'/');
        return slash == std::wstring::npos ? path : path.substr(0, slash + 1);
    }();
    return dir;
}

namespace {
// Names of the per-user folders under /tmp used when the environment names
// none ($TMPDIR, $XDG_RUNTIME_DIR).
constexpr char kTempFolderName[] = "qupdate-tmp";
constexpr char kRuntimeFolderName[] = "qupdate-run";
} // namespace

std::wstring temp_dir()
{
    return platform::temp_folder(kTempFolderName);
}

std::wstring runtime_dir()
{
    return platform::runtime_folder(kRuntimeFolderName);
}

bool directory_exists(const std::wstring& path)
{
    return platform::is_directory(path);
}

void make_dirs(const std::wstring& path)
{
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != L'\\' && path[i] != L'/')
            continue;
        std::wstring prefix = path.substr(0, i);
        if (!prefix.empty() && !platform::path_exists(prefix))
            platform::create_directory(prefix);
    }
    platform::create_directory(path);
}

std::wstring file_name_of(const std::wstring& path)
{
    size_t sep = path.rfind(L'\\');
    if (sep == std::wstring::npos)
        sep = path.rfind(L'/');
    if (sep == std::wstring::npos)
        return path;
    return path.substr(sep + 1);
}

} // namespace util
