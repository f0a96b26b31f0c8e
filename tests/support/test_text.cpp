/*
 * Wraps the platform's UTF-8 conversions; views are passed on with their length, since they need
 * not end in a zero.
 */
#include "test_text.h"

#include "platform/narrow_text.h"

namespace testsupport {

std::wstring wide(std::string_view utf8)
{
    return platform::utf8_to_wide(platform::Utf8String(utf8.data(), utf8.size()));
}

std::string utf8(std::wstring_view text)
{
    platform::Utf8String bytes = platform::wide_to_utf8(std::wstring(text));
    return std::string(bytes.data(), bytes.size());
}

} // namespace testsupport
