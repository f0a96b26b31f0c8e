#pragma once

#include "download/body_sink.h"
#include "download/curl_handle_pool.h"
#include "download/output_file.h"
#include "download/transfer_report.h"
#include "util/encoding.h"
#include "util/proxy_info.h"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace util {

// One download of `url` into the file at `path`, set up on a pooled handle
// for libcurl to run: alone by curl_easy_perform (util::http_download) or
// in a multi handle beside others. The options, the range asked for and
// what counts as complete are util::http_download's.
//
// With a `claim`, the file is opened only at the first body byte the
// transfer takes, and only when `claim` says yes; until then the transfer
// has touched no file, so transfers that race for the same file never
// write it both. Without one, prepare() opens (creates or truncates) it.
//
// Owned and used on one thread, the one that runs the transfer. Not
// movable: libcurl holds pointers into it from prepare() to finish().
class Transfer {
public:
    Transfer(const std::wstring& path, const std::wstring& url, const std::optional<ProxyInfo>& proxy,
             std::stop_token stop, std::optional<ResumePoint> resume, std::function<bool()> claim = {});
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sets the handle up. False, with `error` and `report` set, when the
    // transfer cannot start (the file, no handle, a point that cannot be
    // used).
    bool prepare(std::wstring& error, TransferReport& report);
    CURL* handle() const { return handle_ ? handle_->get() : nullptr; }

    // Once libcurl ended the transfer with `result`: gives the handle back,
    // closes the file and says what happened. True when the whole answer
    // reached the file; otherwise `error` says why.
    bool finish(CURLcode result, std::wstring& error, TransferReport& report);

    // Whether the transfer took a body byte into its file (it won its claim).
    bool wrote() const { return output_.has_value() && !open_failed_; }
    const std::optional<ResumePoint>& resume() const { return resume_; }

private:
    FILE* open_output();

    std::wstring path_;
    std::wstring url_;
    Utf8String prepared_url_;
    std::optional<ProxyInfo> proxy_;
    std::stop_token stop_;
    std::optional<ResumePoint> resume_;
    std::function<bool()> claim_;
    std::optional<OutputFile> output_;
    bool open_failed_ = false;
    std::unique_ptr<BodySink> sink_;
    std::unique_ptr<PooledHandle> handle_;
    curl_slist* range_headers_ = nullptr;
};

} // namespace util
