#pragma once

#include "util/proxy_info.h"

#include <optional>
#include <stop_token>
#include <string>

namespace util {

// Fetches `url` into the file at `path` (created, or truncated), directly
// or through `proxy` when one is given. Redirects are not followed and any
// complete answer counts, an error page included. There is no overall time
// limit; a connection not made in 10 s or a transfer below 10 bytes/s for
// 60 s fails. A stop requested through `stop` (from any thread) ends the
// transfer within about a second, as a failure.
//
// Blocks the calling thread (the download worker). True when the whole
// answer reached the file; otherwise false with a text for the user in
// `error` (left untouched on success). A partial file stays on disk.
bool http_download(const std::wstring& path, const std::wstring& url, std::wstring& error,
                   const std::optional<ProxyInfo>& proxy = std::nullopt, std::stop_token stop = {});

} // namespace util
