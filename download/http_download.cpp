#include "download/http_download.h"

#include "download/curl_handle_pool.h"
#include "download/output_file.h"
#include "download/transfer_callbacks.h"
#include "download/transfer_error.h"
#include "download/transfer_options.h"
#include "download/url_encode.h"
#include "util/encoding.h"

#include <curl/curl.h>

namespace util {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kLowSpeedLimitBytes = 10;
constexpr long kLowSpeedTimeSeconds = 60;
constexpr long kReceiveBufferBytes = 4194304;  // libcurl cuts it to its own maximum

void apply_download_options(CURL* handle, const Utf8String& url, FILE* output)
{
    // Time-outs without SIGALRM: the download runs on a worker thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, output);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_to_file);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
}

void apply_stop(CURL* handle, const std::stop_token& stop)
{
    if (!stop.stop_possible())
        return;
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abort_when_stopped);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

} // namespace

bool http_download(const std::wstring& path, const std::wstring& url, std::wstring& error,
                   const std::optional<ProxyInfo>& proxy, std::stop_token stop)
{
    const Utf8String prepared_url = url_encode(wide_to_utf8(url));

    OutputFile output(path);
    if (!output.is_open()) {
        error = open_failed_text(path);
        return false;
    }

    CURLcode result = CURLE_OK;
    {
        PooledHandle handle(CurlHandlePool::instance());
        if (!handle.get()) {
            error = no_handle_text();
            return false;  // the empty file stays
        }
        apply_download_options(handle.get(), prepared_url, output.stream());
        if (proxy)
            apply_proxy_options(handle.get(), *proxy);
        apply_tls_options(handle.get());
        apply_trusted_authorities(handle.get());
        apply_stop(handle.get(), stop);
        result = stop.stop_requested() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(handle.get());
    }  // the handle goes back to the pool before the file is closed

    // A file that could not take everything (a full disk) is a failed
    // download even when the last bytes were only lost on closing.
    const bool complete = output.close();
    if (result == CURLE_OK && !complete)
        result = CURLE_WRITE_ERROR;
    if (result != CURLE_OK) {
        error = download_failed_text(result, url);
        return false;
    }
    return true;
}

} // namespace util
