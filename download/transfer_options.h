#pragma once

#include "util/proxy_info.h"

#include <curl/curl.h>

// Option groups the two transfers share. Called on the transferring thread
// before curl_easy_perform; the handle belongs to the caller.
namespace util {

// The proxy options for `proxy.type` 0 (HTTP), 4 (SOCKS4) and 5 (SOCKS5,
// the proxy resolving the target's name); for any other type nothing is
// set and the transfer goes directly. Credentials are always set (empty
// ones give ":"), cut to 300 bytes; an empty address means no proxy.
void apply_proxy_options(CURL* handle, const ProxyInfo& proxy);

// Opportunistic TLS when libcurl has a TLS library.
void apply_tls_options(CURL* handle);

// The certificate authorities the tool trusts (a setting; libcurl's
// defaults when it is empty). Certificate checks themselves stay on.
void apply_trusted_authorities(CURL* handle);

} // namespace util
