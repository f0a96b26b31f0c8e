#include "download/http_download.h"

#include "download/transfer.h"

namespace util {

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
    Transfer transfer(path, url, proxy, stop, resume ? std::optional<ResumePoint>(*resume) : std::nullopt);
    if (!transfer.prepare(error, report))
        return false;
    const CURLcode result =
        stop.stop_requested() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(transfer.handle());
    return transfer.finish(result, error, report);
}

} // namespace util
