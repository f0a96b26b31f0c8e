/*
 * Encodes bytes as padded Base64, whole groups of three first, then a tail of one or two bytes.
 */
#include "util/base64.h"

namespace util {

std::string base64_encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three gives four characters: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Where char is signed, bytes from 0x80 up would be negative without the cast and index
    // outside the alphabet.
    auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned b0 = byte(i), b1 = byte(i + 1), b2 = byte(i + 2);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        out += kAlphabet[b2 & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned b0 = byte(i);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[(b0 & 3) << 4];
        out += "==";
    } else if (rest == 2) {
        unsigned b0 = byte(i), b1 = byte(i + 1);
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += kAlphabet[(b1 & 15) << 2];
        out += '=';
    }
    return out;
}

} // namespace util
