#include "util/installer_signature.h"

#include "platform/authenticode.h"
#include "platform/files.h"
#include "platform/shell_open.h"
#include "util/tool_settings.h"

namespace util {
namespace {

platform::TrustPolicy installer_trust_policy()
{
    const ToolSettings& settings = tool_settings();
    return {settings.trusted_ca_file, settings.trusted_ca_path, settings.accepted_publisher};
}

bool open_file_signed(int fd)
{
    platform::FdSource source(fd);
    return source.valid() && platform::authenticode_valid(source, installer_trust_policy());
}

} // namespace

bool installer_signature_valid(const std::wstring& path)
{
    platform::UniqueFd fd = platform::open_file_to_start(path);
    return fd && open_file_signed(fd.get());
}

bool start_installer(const std::wstring& path)
{
    platform::UniqueFd fd = platform::open_file_to_start(path);
    return fd && open_file_signed(fd.get()) && platform::shell_open(fd.get());
}

} // namespace util
