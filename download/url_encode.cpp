/*
 * Copies the URL byte by byte, escaping as it goes, so a multi-byte UTF-8 character becomes one
 * escape per byte.
 */
#include "download/url_encode.h"

namespace util {

Utf8String url_encode(const Utf8String& url)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    Utf8String encoded;
    encoded.reserve(url.size());
    for (char c : url) {
        // Where char is signed, a byte such as 0xE4 would be negative and miss the 0x80 test.
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || byte == ' ') {
            encoded += '%';
            // For 0xE4 the high half is 14 and the low half 4, giving "%E4".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

} // namespace util
