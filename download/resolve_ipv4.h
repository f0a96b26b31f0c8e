#pragma once

#include "util/narrow_string.h"

namespace util {

// The first IPv4 address of `host` in dotted form ("127.0.0.1"), or empty
// when the name does not resolve to one. A dotted address comes back
// unchanged. Blocks for the system's name lookup; any thread.
GbkString resolve_ipv4(const GbkString& host);

} // namespace util
