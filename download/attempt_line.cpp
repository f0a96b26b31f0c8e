#include "download/attempt_line.h"

#include "download/resolve_ipv4.h"
#include "util/encoding.h"

#include <cstdio>

namespace util {
namespace {

std::string text_of(const GbkString& gbk)
{
    return std::string(bytes_of(wide_to_utf8(gbk_to_wide(gbk))));
}

// A proxy of another type counts as none, so both route functions treat it as a direct connection.
bool usable_proxy(const ProxyInfo& proxy)
{
    return proxy.enabled && !proxy.address.empty() &&
           (proxy.type == ProxyInfo::kHttp || proxy.type == ProxyInfo::kSocks4 || proxy.type == ProxyInfo::kSocks5);
}

bool carries_login(const ProxyInfo& proxy, const GbkString& address, const GbkString& user, const GbkString& password)
{
    // The address may be the configured text or its resolved form. The lookup comes last, so it
    // runs only when the login matches and the texts differ.
    return proxy.type == ProxyInfo::kSocks5 && proxy.user == user && proxy.password == password &&
           (proxy.address == address || proxy.address == resolve_ipv4(address));
}

const char* kind_text(int32_t type)
{
    switch (type) {
    case ProxyInfo::kHttp:
        return "HTTP";
    case ProxyInfo::kSocks4:
        return "SOCKS4";
    default:
        return "SOCKS5";
    }
}

std::string endpoint(const GbkString& host, int32_t port)
{
    return text_of(host) + ":" + std::to_string(port);
}

} // namespace

Route route_of_handed_proxy(const ProxyInfo& proxy, const ToolSettings& settings)
{
    if (!usable_proxy(proxy))
        return Route::Direct;
    // Once the logins are refused, a proxy that carries one of them is reported as the user's own.
    if (!settings.channel_logins_refused) {
        if (carries_login(proxy, settings.green_channel_address, settings.green_channel_user,
                          settings.green_channel_password))
            return Route::GreenChannel;
        if (carries_login(proxy, settings.enhanced_channel_address, settings.enhanced_channel_user,
                          settings.enhanced_channel_password))
            return Route::EnhancedChannel;
    }
    return Route::UserProxy;
}

std::string route_text(Route route, const std::optional<ProxyInfo>& proxy, const ToolSettings& settings)
{
    if (!proxy || !usable_proxy(*proxy))
        return "direct";
    switch (route) {
    case Route::Direct:
        return "direct";
    case Route::RelayServer:
        // The host comes from the settings and only the port from the proxy, unlike in the other
        // routes.
        return "relay server " + endpoint(settings.relay_server_host, proxy->port);
    case Route::GreenChannel:
        return "green channel " + endpoint(proxy->address, proxy->port);
    case Route::EnhancedChannel:
        return "enhanced channel " + endpoint(proxy->address, proxy->port);
    case Route::UserProxy:
        break;
    }
    return std::string("user's proxy ") + kind_text(proxy->type) + " " + endpoint(proxy->address, proxy->port);
}

std::string attempt_line(int job, int attempt, const std::string& route, const ResumableDownload::Outcome& outcome,
                         const std::wstring& error)
{
    std::string line = "job " + std::to_string(job) + " attempt " + std::to_string(attempt) + " via " + route + ": ";
    if (outcome.resumed_from) {
        line += "resumed from " + std::to_string(*outcome.resumed_from);
        line += outcome.started_over ? " (refused: started over from 0), " : ", ";
    } else {
        line += "from 0, ";
    }
    char timing[64];
    std::snprintf(timing, sizeof timing, " bytes in %.3f s: ", static_cast<double>(outcome.duration.count()) / 1000.0);
    line += "received " + std::to_string(outcome.bytes_received) + timing;
    if (outcome.complete)
        line += "complete";
    else if (outcome.cancelled)
        line += "cancelled: another route carries the download";
    else if (outcome.result != CURLE_OK)
        line += std::string("failed: ") + curl_easy_strerror(outcome.result);
    else
        line += "failed: " + std::string(bytes_of(wide_to_utf8(error)));
    line += outcome.http_status ? " (HTTP " + std::to_string(outcome.http_status) + ")" : " (no HTTP answer)";
    return line;
}

} // namespace util
