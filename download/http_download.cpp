#include "download/http_download.h"

#include "download/body_sink.h"
#include "download/curl_handle_pool.h"
#include "download/output_file.h"
#include "download/transfer_callbacks.h"
#include "download/transfer_error.h"
#include "download/transfer_options.h"
#include "download/url_encode.h"
#include "util/encoding.h"

#include <curl/curl.h>

#include <memory>

namespace util {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kLowSpeedLimitBytes = 10;
constexpr long kLowSpeedTimeSeconds = 60;
constexpr long kReceiveBufferBytes = 4194304;  // libcurl cuts it to its own maximum

void apply_download_options(CURL* handle, const Utf8String& url, BodySink& sink)
{
    // Time-outs without SIGALRM: the download runs on a worker thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &BodySink::take_body);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimitBytes);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSeconds);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &BodySink::take_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &sink);
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Asks for the rest of the file, only while it is still the same whole.
// The list must outlive the transfer.
HeaderList apply_range(CURL* handle, const ResumePoint& resume)
{
    const std::string range = std::to_string(resume.offset) + "-";
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());  // libcurl copies it
    HeaderList headers(curl_slist_append(nullptr, ("If-Range: " + resume.validator).c_str()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    return headers;
}

void apply_stop(CURL* handle, const std::stop_token& stop)
{
    if (!stop.stop_possible())
        return;
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &abort_when_stopped);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

// A validator is one header line's value: nothing that could end it.
bool usable(const ResumePoint& resume)
{
    return !resume.validator.empty() && resume.validator.find_first_of("\r\n") == std::string::npos &&
           resume.offset < resume.total;
}

} // namespace

bool http_download(const std::wstring& path, const std::wstring& url, std::wstring& error,
                   const std::optional<ProxyInfo>& proxy, std::stop_token stop)
{
    TransferReport report;
    return http_download(path, url, error, proxy, stop, nullptr, report);
}

bool http_download(const std::wstring& path, const std::wstring& url, std::wstring& error,
                   const std::optional<ProxyInfo>& proxy, std::stop_token stop, const ResumePoint* resume,
                   TransferReport& report)
{
    report = TransferReport();
    const Utf8String prepared_url = url_encode(wide_to_utf8(url));

    if (resume && !usable(*resume)) {
        report.start_over = true;
        error = download_failed_text(CURLE_RANGE_ERROR, url);
        return false;
    }
    OutputFile output = resume ? OutputFile::append(path, resume->offset) : OutputFile(path);
    if (!output.is_open()) {
        // A file that is not as the tool left it is never appended to.
        report.start_over = resume != nullptr;
        error = open_failed_text(path);
        return false;
    }

    BodySink sink(output.stream(), resume);
    CURLcode result = CURLE_OK;
    {
        PooledHandle handle(CurlHandlePool::instance());
        if (!handle.get()) {
            error = no_handle_text();
            return false;  // the empty file stays
        }
        apply_download_options(handle.get(), prepared_url, sink);
        HeaderList range_headers;
        if (resume)
            range_headers = apply_range(handle.get(), *resume);
        if (proxy)
            apply_proxy_options(handle.get(), *proxy);
        apply_tls_options(handle.get());
        apply_trusted_authorities(handle.get());
        apply_stop(handle.get(), stop);
        result = stop.stop_requested() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(handle.get());
        // The handle goes back to the pool with no pointer into this frame.
        curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, nullptr);
    }  // the handle goes back to the pool before the file is closed

    report.http_status = sink.headers().status;
    report.bytes_received = sink.bytes_written();
    // An empty answer is judged now; a failed one only when its body was
    // refused (a transfer cut before any answer keeps the file as it was).
    if (resume && (result == CURLE_OK ? !sink.accepted() : sink.refused())) {
        report.start_over = true;
        if (result == CURLE_OK || result == CURLE_WRITE_ERROR)
            result = CURLE_RANGE_ERROR;
    }
    // A file that could not take everything (a full disk) is a failed
    // download even when the last bytes were only lost on closing.
    const bool complete = output.close();
    if (result == CURLE_OK && !complete)
        result = CURLE_WRITE_ERROR;
    report.result = result;
    if (result != CURLE_OK) {
        if (complete && !report.start_over)
            report.next = sink.next_point();
        error = download_failed_text(result, url);
        return false;
    }
    return true;
}

} // namespace util
