/*
 * Tells whether a channel's program lies beside the tool, by looking for its file name in the
 * module's folder on every call.
 */
#include "channels/channel_installed.h"

#include "platform/files.h"
#include "util/folders.h"

namespace util {
namespace {

bool installed(const wchar_t* program)
{
    const std::wstring& folder = module_dir();
    // Without a known folder the bare name would be looked up in the current directory.
    if (folder.empty())
        return false;
    std::wstring path = folder + program;
    return platform::path_exists(path) && !platform::is_directory(path);
}

} // namespace

bool green_channel_installed()
{
    return installed(L"greenlink.exe");
}

bool enhanced_channel_installed()
{
    return installed(L"turbolinkLocal.exe");
}

} // namespace util
