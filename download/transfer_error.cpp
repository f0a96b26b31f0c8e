#include "download/transfer_error.h"

#include "util/format.h"

namespace util {
namespace {

// libcurl's English (ASCII) message for `code`, widened.
std::wstring curl_text(CURLcode code)
{
    const char* text = curl_easy_strerror(code);
    std::wstring wide;
    for (const char* c = text; c && *c; ++c)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

// Wide strings hold whole characters, so any cut is on a character boundary.
std::wstring limited(std::wstring text)
{
    if (text.size() > kMaxErrorTextLength)
        text.resize(kMaxErrorTextLength);
    return text;
}

} // namespace

std::wstring open_failed_text(const std::wstring& path)
{
    return limited(L"打开文件失败:" + path);
}

std::wstring no_handle_text()
{
    return L"初始化curl句柄失败";
}

std::wstring download_failed_text(CURLcode code, const std::wstring& url)
{
    return limited(format_wide(L"下载文件错误:%ls, 地址:%ls", curl_text(code).c_str(), url.c_str()));
}

std::wstring request_failed_text(CURLcode code)
{
    return limited(format_wide(L"网络请求失败:%ls", curl_text(code).c_str()));
}

} // namespace util
