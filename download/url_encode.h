#pragma once

#include "util/narrow_string.h"

namespace util {

// Makes a UTF-8 URL acceptable to libcurl: bytes of 0x80 and above become
// "%XX" (upper-case hex), a space becomes "%20", every other byte stays as
// it is ("%", "?", "&", "=" and "/" included, so an already encoded URL is
// not encoded twice). Pure; any thread.
Utf8String url_encode(const Utf8String& url);

} // namespace util
