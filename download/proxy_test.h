#pragma once

#include "util/proxy_info.h"

namespace util {

// Fetches the page of the `proxy_test_url` setting over HTTPS through
// `proxy` (its kind decides how; `enabled` is not consulted). True when the
// page came. Blocks the calling thread for as long as the request may take.
bool test_proxy(const ProxyInfo& proxy);

} // namespace util
