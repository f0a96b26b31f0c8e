/*
 * Performs one blocking HTTP request with libcurl and collects the answer in memory. http_request
 * encodes the URL, sets the options group by group on a fresh easy handle, runs it and copies the
 * collected bytes out. The record is the shared state: libcurl's callbacks get raw pointers into
 * it, so it must stay in place until the transfer has ended.
 */
#include "download/http_request.h"

#include "download/transfer_callbacks.h"
#include "download/transfer_error.h"
#include "download/transfer_options.h"
#include "download/url_encode.h"
#include "util/encoding.h"

#include <curl/curl.h>

namespace util {
namespace {

// Both limits are typed long because curl_easy_setopt is variadic and reads its numeric options as
// long.
constexpr long kConnectTimeoutSeconds = 10;
constexpr long kRequestTimeoutSeconds = 20;

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

void apply_request_options(CURL* handle, const Utf8String& url, RecvInfo& record)
{
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // The pointer reaches write_to_buffer as its last argument, so the two options must name
    // matching types.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &record.response);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &write_to_buffer);
}

// The body is sent from the record through the read callback; the seek
// callback lets libcurl send it again (e.g. after a proxy asked for a login).
void apply_post_options(CURL* handle, RecvInfo& record)
{
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_READDATA, &record);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_post_body);
    // With the length known beforehand libcurl can announce it in Content-Length; the read
    // callback alone would not tell it.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(record.post_body.size()));
    curl_easy_setopt(handle, CURLOPT_SEEKDATA, &record);
    curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &seek_post_body);
}

} // namespace

bool http_request(const std::optional<ProxyInfo>& proxy, std::unique_ptr<RecvInfo> record, std::string& body,
                  std::wstring& error)
{
    // Everything below dereferences the record, so a null one ends here, reported with libcurl's
    // bad-argument text although no transfer ran.
    if (!record) {
        error = request_failed_text(CURLE_BAD_FUNCTION_ARGUMENT);
        body.clear();
        return false;
    }
    const Utf8String prepared_url = url_encode(wide_to_utf8(record->url));

    EasyHandle handle(curl_easy_init());
    if (!handle) {
        body.clear();
        error = no_handle_text();
        return false;
    }
    apply_request_options(handle.get(), prepared_url, *record);
    if (proxy)
        apply_proxy_options(handle.get(), *proxy);
    if (record->use_tls)
        apply_tls_options(handle.get());
    apply_trusted_authorities(handle.get());
    // Without these options libcurl's default method, GET, stands.
    if (!record->post_body.empty())
        apply_post_options(handle.get(), *record);

    const CURLcode result = curl_easy_perform(handle.get());
    if (result != CURLE_OK) {
        body.clear();
        error = request_failed_text(result);
        return false;
    }
    const ByteBuffer& response = record->response;
    // Copied by length, so a zero byte inside the answer does not cut it short.
    body.assign(reinterpret_cast<const char*>(response.data()), response.size());
    return true;
}

} // namespace util
