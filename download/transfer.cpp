#include "download/transfer.h"

#include "download/transfer_callbacks.h"
#include "download/transfer_error.h"
#include "download/transfer_options.h"
#include "download/url_encode.h"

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

// Asks for the rest of the file, only while it is still the same whole.
// The list must outlive the transfer.
curl_slist* apply_range(CURL* handle, const ResumePoint& resume)
{
    const std::string range = std::to_string(resume.offset) + "-";
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());  // libcurl copies it
    curl_slist* headers = curl_slist_append(nullptr, ("If-Range: " + resume.validator).c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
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

Transfer::Transfer(const std::wstring& path, const std::wstring& url, const std::optional<ProxyInfo>& proxy,
                   std::stop_token stop, std::optional<ResumePoint> resume, std::function<bool()> claim)
    : path_(path), url_(url), proxy_(proxy), stop_(std::move(stop)), resume_(std::move(resume)),
      claim_(std::move(claim))
{
}

Transfer::~Transfer()
{
    if (handle())
        curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, nullptr);
    handle_.reset();  // back to the pool before the file is closed
    curl_slist_free_all(range_headers_);
}

FILE* Transfer::open_output()
{
    if (claim_ && !claim_())
        return nullptr;
    if (resume_)
        output_.emplace(OutputFile::append(path_, resume_->offset));
    else
        output_.emplace(path_);
    if (!output_->is_open()) {
        open_failed_ = true;
        return nullptr;
    }
    return output_->stream();
}

bool Transfer::prepare(std::wstring& error, TransferReport& report)
{
    report = TransferReport();
    prepared_url_ = url_encode(wide_to_utf8(url_));
    if (resume_ && !usable(*resume_)) {
        report.start_over = true;
        error = download_failed_text(CURLE_RANGE_ERROR, url_);
        return false;
    }
    const ResumePoint* resume = resume_ ? &*resume_ : nullptr;
    if (claim_) {
        sink_ = std::make_unique<BodySink>([this] { return open_output(); }, resume);
    } else {
        if (!open_output()) {
            // A file that is not as the tool left it is never appended to.
            report.start_over = resume != nullptr;
            error = open_failed_text(path_);
            return false;
        }
        sink_ = std::make_unique<BodySink>(output_->stream(), resume);
    }
    handle_ = std::make_unique<PooledHandle>(CurlHandlePool::instance());
    if (!handle()) {
        error = no_handle_text();
        return false;  // an empty file stays
    }
    apply_download_options(handle(), prepared_url_, *sink_);
    if (resume)
        range_headers_ = apply_range(handle(), *resume);
    if (proxy_)
        apply_proxy_options(handle(), *proxy_);
    apply_tls_options(handle());
    apply_trusted_authorities(handle());
    apply_stop(handle(), stop_);
    return true;
}

bool Transfer::finish(CURLcode result, std::wstring& error, TransferReport& report)
{
    // The handle goes back to the pool with no pointer into this object,
    // before the file is closed.
    curl_easy_setopt(handle(), CURLOPT_HTTPHEADER, nullptr);
    handle_.reset();

    const ResumePoint* resume = resume_ ? &*resume_ : nullptr;
    // A claimed transfer whose answer had no body claims at its end: the
    // empty file is its.
    if (result == CURLE_OK && claim_ && !output_ && sink_->accepted() && !open_output())
        result = CURLE_WRITE_ERROR;
    if (open_failed_) {
        report.start_over = resume != nullptr;
        report.http_status = sink_->headers().status;
        report.result = CURLE_WRITE_ERROR;
        error = open_failed_text(path_);
        return false;
    }
    report.http_status = sink_->headers().status;
    report.bytes_received = sink_->bytes_written();
    // An empty answer is judged now; a failed one only when its body was
    // refused (a transfer cut before any answer keeps the file as it was).
    if (resume && (result == CURLE_OK ? !sink_->accepted() : sink_->refused())) {
        report.start_over = true;
        if (result == CURLE_OK || result == CURLE_WRITE_ERROR)
            result = CURLE_RANGE_ERROR;
    }
    // A file that could not take everything (a full disk) is a failed
    // download even when the last bytes were only lost on closing.
    const bool complete = output_ ? output_->close() : true;
    if (result == CURLE_OK && !complete)
        result = CURLE_WRITE_ERROR;
    report.result = result;
    if (result != CURLE_OK) {
        if (complete && !report.start_over)
            report.next = sink_->next_point();
        error = download_failed_text(result, url_);
        return false;
    }
    return true;
}

} // namespace util
