#pragma once

#include "download/transfer_report.h"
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

// The same, reporting what happened in `report`. With `resume`, asks only
// for the rest of the file ("Range: bytes=<offset>-", "If-Range: <the
// validator>") and appends it to the file, which must still be exactly
// `resume->offset` bytes long; an answer that is not exactly that rest of
// the same whole ends the transfer before anything is written, with
// report.start_over set.
bool http_download(const std::wstring& path, const std::wstring& url, std::wstring& error,
                   const std::optional<ProxyInfo>& proxy, std::stop_token stop, const ResumePoint* resume,
                   TransferReport& report);

} // namespace util
