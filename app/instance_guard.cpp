#include "app/instance_guard.h"

#include "platform/codepage.h"
#include "util/base64.h"
#include "util/encoding.h"
#include "util/folders.h"

namespace util {

const std::wstring& instance_mutex_name()
{
    static const std::wstring name = [] {
        // Distinct bytes, not wide_to_gbk(): folders whose names differ only
        // in what code page 936 cannot hold (bytes that are not UTF-8,
        // characters outside the code page) must not share one guard.
        std::string bytes = platform::encode_distinct(module_dir() + L"QUpdate", platform::Charset::Gbk);
        std::string encoded = base64_encode(bytes);
        return gbk_to_wide(GbkString(encoded.data(), encoded.size()));
    }();
    return name;
}

bool another_instance_running()
{
    return platform::NamedGuard::exists(runtime_dir(), instance_mutex_name());
}

std::optional<platform::NamedGuard> create_instance_mutex()
{
    return platform::NamedGuard::create(runtime_dir(), instance_mutex_name());
}

} // namespace util
