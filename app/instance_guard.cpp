#include "app/instance_guard.h"

#include "util/base64.h"
#include "util/encoding.h"
#include "util/folders.h"

namespace util {

const std::wstring& instance_mutex_name()
{
    static const std::wstring name = [] {
        GbkString bytes = wide_to_gbk(module_dir() + L"QUpdate");
        std::string encoded = base64_encode(bytes_of(bytes));
        return gbk_to_wide(GbkString(encoded.data(), encoded.size()));
    }();
    return name;
}

bool another_instance_running()
{
    return platform::NamedGuard::exists(instance_mutex_name());
}

std::optional<platform::NamedGuard> create_instance_mutex()
{
    return platform::NamedGuard::create(instance_mutex_name());
}

} // namespace util
