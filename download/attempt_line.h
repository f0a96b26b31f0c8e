#pragma once

#include "download/resumable_download.h"
#include "util/proxy_info.h"
#include "util/tool_settings.h"

#include <optional>
#include <string>

// The support log's words for the download job: which way an attempt went
// and how it ended. Pure; any thread. Never a login or a password: only
// kinds, hosts and ports.
namespace util {

enum class Route { Direct, UserProxy, RelayServer, GreenChannel, EnhancedChannel };

// Which way a proxy handed to the job leads: a channel's local endpoint
// when it carries that channel's login (the settings keep the two apart),
// otherwise the user's own proxy; no usable proxy is direct.
Route route_of_handed_proxy(const ProxyInfo& proxy, const ToolSettings& settings);

// "direct", "relay server relay.example:1080", "user's proxy SOCKS5
// 10.0.0.1:1080", "green channel 127.0.0.1:40001", ...
std::string route_text(Route route, const std::optional<ProxyInfo>& proxy, const ToolSettings& settings);

// "job 2 attempt 1 via <route>: resumed from 1048576, received 3145728
// bytes in 1.234 s: failed: <libcurl's text> (HTTP 206)"; a failure
// before any transfer (the file could not be opened) gives `error`.
std::string attempt_line(int job, int attempt, const std::string& route, const ResumableDownload::Outcome& outcome,
                         const std::wstring& error);

} // namespace util
