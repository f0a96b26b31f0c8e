/*
 * Translates the program's proxy record and settings into libcurl options on a handle the caller
 * owns. The functions keep no state of their own and only set options, so they take effect at the
 * next curl_easy_perform.
 */
#include "download/transfer_options.h"

#include "util/tool_settings.h"

#include <algorithm>
#include <string>

namespace util {
namespace {

constexpr size_t kMaxCredentialsLength = 300;

// The libcurl proxy type for a settings code, or -1 for "no proxy".
long curl_proxy_type(int32_t type)
{
    switch (type) {
    case ProxyInfo::kHttp:
        return CURLPROXY_HTTP;
    case ProxyInfo::kSocks4:
        return CURLPROXY_SOCKS4;
    case ProxyInfo::kSocks5:
        // The hostname variant leaves name lookup to the proxy, so the target's name is not
        // resolved locally.
        return CURLPROXY_SOCKS5_HOSTNAME;
    default:
        return -1;
    }
}

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

void apply_proxy_options(CURL* handle, const ProxyInfo& proxy)
{
    const long type = curl_proxy_type(proxy.type);
    // Returning before the first option is set leaves the handle without a half-configured proxy.
    if (type < 0)
        return;
    // libcurl picks the method from what the proxy offers, which can take an extra round trip and
    // require a POST body to be sent again.
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, type);
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.address.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));

    std::string credentials;
    // Room for both parts and the colon is taken at once, so appending does not reallocate and
    // leave a copy of the password in freed memory.
    credentials.reserve(proxy.user.size() + 1 + proxy.password.size());
    credentials.append(bytes_of(proxy.user)).append(":").append(bytes_of(proxy.password));
    // A 200-byte user and a 150-byte password make 351 bytes with the colon; the last 51 are
    // dropped.
    if (credentials.size() > kMaxCredentialsLength)
        credentials.resize(kMaxCredentialsLength);
    // libcurl keeps its own copy.
    curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, credentials.c_str());
    wipe(credentials);
}

void apply_tls_options(CURL* handle)
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->ssl_version)
        curl_easy_setopt(handle, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
}

void apply_trusted_authorities(CURL* handle)
{
    const ToolSettings& settings = tool_settings();
    // An empty setting must be skipped so that libcurl's built-in default stays in force.
    if (!settings.trusted_ca_file.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, settings.trusted_ca_file.c_str());
    if (!settings.trusted_ca_path.empty())
        curl_easy_setopt(handle, CURLOPT_CAPATH, settings.trusted_ca_path.c_str());
}

} // namespace util
