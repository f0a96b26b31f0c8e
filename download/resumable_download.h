#pragma once

#include "download/transfer_report.h"
#include "util/proxy_info.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace util {

// One download that keeps what it received when a transfer ends early: the
// next call for the same file asks only for the rest and appends it, as
// long as the server still has the same whole. It starts from zero when
// the first answer had no validator, the server answers a range request
// with anything but exactly that rest, or the file is no longer the length
// this object wrote. Nothing is kept on disk about it, so a new object (a
// new run of the tool) always starts from zero.
//
// Owned and called by one thread (the download worker); not shared.
class ResumableDownload {
public:
    // What one call did.
    struct Outcome {
        bool complete = false;
        std::optional<uint64_t> resumed_from;  // the offset a range was asked from
        bool started_over = false;            // that range could not be used
        bool cancelled = false;               // another route carried the download
        uint64_t bytes_received = 0;          // over every transfer of the call
        long http_status = 0;                 // of the last answer; 0 when none
        CURLcode result = CURLE_OK;           // of the last transfer
        std::chrono::milliseconds duration{0};
    };

    // Downloads `url` into `path`, picking up what an earlier call for the
    // same path left. `error` as util::http_download sets it.
    Outcome download(const std::wstring& path, const std::wstring& url, std::wstring& error,
                     const std::optional<ProxyInfo>& proxy, std::stop_token stop = {});

    // The next call starts from zero (the file was found wanting).
    void forget() { point_.reset(); }
    // What a transfer made elsewhere (raced against others) left in
    // `path`: the next call picks up at `next`, or starts from zero.
    void keep(const std::wstring& path, const std::optional<ResumePoint>& next)
    {
        point_ = next;
        path_ = path;
    }

    // Where the next call for `path` picks up, if it does.
    std::optional<ResumePoint> point_for(const std::wstring& path) const;

private:
    std::optional<ResumePoint> point_;
    std::wstring path_;  // the file point_ describes
};

} // namespace util
