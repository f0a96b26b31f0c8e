#pragma once

#include "download/recv_info.h"
#include "util/proxy_info.h"

#include <memory>
#include <optional>
#include <string>

namespace util {

// Fetches `record->url` into memory: a GET, or a POST of
// `record->post_body` when that is not empty. Directly or through `proxy`
// when one is given; TLS options only with `record->use_tls`. Redirects are
// not followed and any complete answer counts. A connection must be made in
// 10 s and the whole request must end within 20 s.
//
// Blocks the calling thread. Takes the record and destroys it before
// returning. True with the answer's raw bytes in `body`; otherwise false,
// `body` emptied and a text for the user in `error` (untouched on success).
bool http_request(const std::optional<ProxyInfo>& proxy, std::unique_ptr<RecvInfo> record, std::string& body,
                  std::wstring& error);

} // namespace util
