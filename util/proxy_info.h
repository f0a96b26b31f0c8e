#pragma once

#include "util/narrow_string.h"

#include <cstdint>

// One proxy choice, passed by value between the windows, the download job,
// the transfers and the channel launcher.
struct ProxyInfo {
    // libcurl proxy type codes as stored in the settings file.
    static constexpr int32_t kHttp = 0;
    static constexpr int32_t kSocks4 = 4;
    static constexpr int32_t kSocks5 = 5;
    static constexpr int32_t kNone = 10;

    util::GbkString address;  // host name or dotted address
    int32_t port = 0;
    bool enabled = false;     // the proxy is in use
    util::GbkString user;
    util::GbkString password;
    int32_t type = kNone;
};
