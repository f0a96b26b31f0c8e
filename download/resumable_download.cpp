/*
 * Runs a download as one or two transfers: a range request when an earlier call left a resume
 * point for the same path, then a whole one if there was no point or the range proved unusable.
 * The point is taken out at the start and stored again only when the call ends incomplete with a
 * usable part.
 */
#include "download/resumable_download.h"

#include "download/http_download.h"

namespace util {

std::optional<ResumePoint> ResumableDownload::point_for(const std::wstring& path) const
{
    if (point_ && path == path_)
        return point_;
    return std::nullopt;
}

ResumableDownload::Outcome ResumableDownload::download(const std::wstring& path, const std::wstring& url,
                                                       std::wstring& error, const std::optional<ProxyInfo>& proxy,
                                                       std::stop_token stop)
{
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome;
    TransferReport report;
    const std::optional<ResumePoint> resume = point_for(path);
    // Cleared before a transfer can change the file, so an outdated point never survives this
    // call; `resume` holds its own copy.
    point_.reset();
    bool complete = false;
    if (resume) {
        outcome.resumed_from = resume->offset;
        complete = http_download(path, url, error, proxy, stop, &*resume, report);
        outcome.started_over = report.start_over;
        outcome.bytes_received += report.bytes_received;
    }
    // Other failures of the range transfer do not come here, because a whole transfer truncates
    // the file and would lose the part already kept.
    if (!resume || (report.start_over && !stop.stop_requested())) {
        complete = http_download(path, url, error, proxy, stop, nullptr, report);
        outcome.bytes_received += report.bytes_received;
    }
    outcome.complete = complete;
    outcome.http_status = report.http_status;
    outcome.result = report.result;
    if (!complete && report.next) {
        point_ = report.next;
        path_ = path;
    }
    outcome.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return outcome;
}

} // namespace util
