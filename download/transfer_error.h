#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

// The texts the transfers show the user when they fail. Pure; any thread.
namespace util {

// Longest error text a transfer writes; longer texts are cut.
constexpr size_t kMaxErrorTextLength = 1022;

// "打开文件失败:" + the path.
std::wstring open_failed_text(const std::wstring& path);

// "初始化curl句柄失败".
std::wstring no_handle_text();

// "下载文件错误:<libcurl's text>, 地址:<url>".
std::wstring download_failed_text(CURLcode code, const std::wstring& url);

// "网络请求失败:<libcurl's text>".
std::wstring request_failed_text(CURLcode code);

} // namespace util
