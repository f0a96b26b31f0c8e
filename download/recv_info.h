#pragma once

#include "download/byte_buffer.h"
#include "util/narrow_string.h"

#include <cstdint>
#include <string>

namespace util {

// One request of util::http_request. The caller fills use_tls, url and
// post_body and hands the record over; the request owns it from then on and
// libcurl's callbacks (on the requesting thread) fill `response` and move
// `read_pos`.
struct RecvInfo {
    bool use_tls = false;       // apply the TLS options
    ByteBuffer response;        // the answer's body as it arrives
    std::wstring url;
    Utf8String post_body;       // empty: a GET; otherwise POSTed as is
    uint32_t read_pos = 0;      // next byte of post_body to send
};

} // namespace util
