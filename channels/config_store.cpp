/*
 * Reads and writes single settings through the platform's ini functions, converting between code
 * page 936 text on the caller's side and wide text on the file's side. The proxy loader is built
 * on the same readers, so it makes a separate read for each key, and nothing is kept here between
 * calls.
 */
#include "channels/config_store.h"

#include "platform/ini_file.h"
#include "util/encoding.h"
#include "util/folders.h"

namespace util {
namespace {

constexpr wchar_t kSection[] = L"Proxy";
constexpr size_t kMaxValueChars = 4999;

std::wstring key_name(const char* key)
{
    return gbk_to_wide(GbkString(key));
}

// A missing "Way" key reads as 0 and so selects SOCKS4; only numbers outside 0 to 2 give kNone.
int32_t proxy_type_of_way(int way)
{
    switch (way) {
    case 0:
        return ProxyInfo::kSocks4;
    case 1:
        return ProxyInfo::kSocks5;
    case 2:
        return ProxyInfo::kHttp;
    default:
        return ProxyInfo::kNone;
    }
}

} // namespace

std::wstring config_path()
{
    return module_dir() + L"sys/config.ini";
}

GbkString config_read_string(const char* key)
{
    return wide_to_gbk(platform::ini_read_string(config_path(), kSection, key_name(key), L"", kMaxValueChars));
}

int config_read_int(const char* key)
{
    return platform::ini_read_int(config_path(), kSection, key_name(key), 0);
}

void config_write_int(const char* key, int value)
{
    platform::ini_write_string(config_path(), kSection, key_name(key), std::to_wstring(value));
}

ProxyInfo config_load_proxy()
{
    ProxyInfo proxy;
    // A missing key also reads as 0, so without a settings file the proxy comes back as kNone and
    // the other keys are not read.
    if (config_read_int("Active") == 0) {
        proxy.type = ProxyInfo::kNone;
        return proxy;
    }
    proxy.enabled = true;
    proxy.port = config_read_int("Port");
    proxy.type = proxy_type_of_way(config_read_int("Way"));
    proxy.user = config_read_string("User");
    proxy.password = config_read_string("PassWord");
    proxy.address = config_read_string("Address");
    return proxy;
}

} // namespace util
