/*
 * Converts between wide strings and the two narrow types by running the codepage functions over
 * the whole text and then cutting the result at its first zero character.
 */
#include "platform/narrow_text.h"

#include "platform/codepage.h"

namespace platform {
namespace {

template <class String>
String up_to_first_zero(String s)
{
    auto zero = s.find(typename String::value_type(0));
    if (zero != String::npos)
        s.resize(zero);
    return s;
}

} // namespace

std::wstring gbk_to_wide(const GbkString& text)
{
    return up_to_first_zero(decode(bytes_of(text), Charset::Gbk));
}

GbkString wide_to_gbk(const std::wstring& text)
{
    std::string bytes = encode(text, Charset::Gbk);
    // GbkString has its own traits type, so a std::string does not convert to it and the bytes are
    // copied over by length.
    return up_to_first_zero(GbkString(bytes.data(), bytes.size()));
}

std::wstring utf8_to_wide(const Utf8String& text)
{
    return up_to_first_zero(decode(bytes_of(text), Charset::Utf8));
}

Utf8String wide_to_utf8(const std::wstring& text)
{
    std::string bytes = encode(text, Charset::Utf8);
    return up_to_first_zero(Utf8String(bytes.data(), bytes.size()));
}

} // namespace platform
