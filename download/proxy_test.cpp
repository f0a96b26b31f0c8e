/*
 * Judges a proxy by sending one GET through it with http_request; the page and the error text are
 * dropped.
 */
#include "download/proxy_test.h"

#include "download/http_request.h"
#include "util/tool_settings.h"

#include <memory>
#include <string>

namespace util {

bool test_proxy(const ProxyInfo& proxy)
{
    auto record = std::make_unique<RecvInfo>();
    record->use_tls = true;
    record->url = tool_settings().proxy_test_url;
    std::string body;
    std::wstring error;
    return http_request(proxy, std::move(record), body, error);
}

} // namespace util
