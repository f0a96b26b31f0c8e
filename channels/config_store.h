#pragma once

#include "util/narrow_string.h"
#include "util/proxy_info.h"

#include <string>

// The tool's persistent settings: section "Proxy" of sys/config.ini in the
// installation folder. The path is rebuilt on every call. Main thread only.
namespace util {

// The full path of config.ini.
std::wstring config_path();

// The value of `key` (code page 936), at most 4999 characters; empty when
// the file or key is missing.
GbkString config_read_string(const char* key);

// The leading decimal number of the value of `key`; 0 when the key is
// missing or not a number.
int config_read_int(const char* key);

// Writes `value` as decimal text. Creates config.ini or the section when
// missing, never the sys folder. Failures are ignored.
void config_write_int(const char* key, int value);

// The user's proxy choice as the six proxy keys describe it.
ProxyInfo config_load_proxy();

} // namespace util
