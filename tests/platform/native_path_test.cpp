#include "platform/files.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
    const char* what;
    std::string native;
    std::wstring wide;
};

// Bytes that are not UTF-8 become U+DC80..U+DCFF, one per byte, and come
// back as the same bytes, so every file name round-trips exactly.
TEST(NativePath, AnyBytesRoundTripThroughTheWidePath)
{
    const PathCase cases[] = {
        {"ascii", "/opt/tool/", L"/opt/tool/"},
        {"utf8", "/opt/升级/", L"/opt/升级/"},
        {"four-byte utf8", "\xF0\x9F\x98\x80", L"\U0001F600"},
        {"stray byte", "a\xFF" "b", L"a\xDCFF" L"b"},
        {"lone continuation", "\x80", L"\xDC80"},
        {"code page 936 bytes", "\xC9\xFD\xBC\xB6", L"\xDCC9\xDCFD\xDCBC\xDCB6"},
        {"overlong slash", "\xC0\xAF", L"\xDCC0\xDCAF"},
        {"encoded surrogate", "\xED\xB2\x80", L"\xDCED\xDCB2\xDC80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},
        {"cut sequence", "\xE4\xB8" "z", L"\xDCE4\xDCB8z"},
        {"cut at the end", "z\xF0\x9F\x98", L"z\xDCF0\xDC9F\xDC98"},
        {"empty", "", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::path_from_native(c.native), c.wide) << c.what;
        EXPECT_EQ(platform::native_path(c.wide), c.native) << c.what;
    }
}

// Only the escapes of bytes 0x80..0xFF map to raw bytes: no wide text can
// turn into a '/' or any other ASCII byte it does not hold.
TEST(NativePath, OtherUnpairedSurrogatesAreNeverRawBytes)
{
    EXPECT_EQ(platform::native_path(std::wstring(L"a") + wchar_t(0xDC2F)), "a\xEF\xBF\xBD");
    EXPECT_EQ(platform::native_path(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(platform::native_path(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}

} // namespace
