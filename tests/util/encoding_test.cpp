/*
 * Checks the conversions between wide strings and GBK or UTF-8 in both directions. Valid text has
 * to survive the round trip, while bad input is replaced and never stops the conversion. The
 * invalid byte sequences are a table run through one parameterised test, where a flag picks the
 * decoder.
 */
#include "util/encoding.h"

#include <gtest/gtest.h>

namespace {

const std::wstring kChinese = L"创建升级目录失败";

TEST(Encoding, EmptyInputGivesEmptyResult)
{
    EXPECT_TRUE(util::gbk_to_wide(util::GbkString()).empty());
    EXPECT_TRUE(util::wide_to_gbk(L"").empty());
    EXPECT_TRUE(util::utf8_to_wide(util::Utf8String()).empty());
    EXPECT_TRUE(util::wide_to_utf8(L"").empty());
}

TEST(Encoding, ChineseRoundTripsThroughBothEncodings)
{
    util::GbkString gbk = util::wide_to_gbk(kChinese);
    util::Utf8String utf8 = util::wide_to_utf8(kChinese);
    // All eight characters are common Chinese ones: two bytes each in GBK make 16, three each in
    // UTF-8 make 24.
    EXPECT_EQ(gbk.size(), kChinese.size() * 2);
    EXPECT_EQ(utf8.size(), kChinese.size() * 3);
    EXPECT_EQ(util::gbk_to_wide(gbk), kChinese);
    EXPECT_EQ(util::utf8_to_wide(utf8), kChinese);
}

TEST(Encoding, KnownGbkBytes)
{
    // 中 is D6 D0 in code page 936; the euro sign is its single byte 0x80.
    EXPECT_EQ(util::wide_to_gbk(L"中a"), util::GbkString("\xD6\xD0" "a"));
    EXPECT_EQ(util::gbk_to_wide(util::GbkString("\xD6\xD0")), L"中");
    EXPECT_EQ(util::gbk_to_wide(util::GbkString("\x80")), L"€");
}

TEST(Encoding, EmbeddedZeroEndsTheResult)
{
    // The length is passed explicitly; without it the literal would already end at the zero and
    // the converter would never see the rest.
    EXPECT_EQ(util::utf8_to_wide(util::Utf8String("ab\0cd", 5)), L"ab");
    EXPECT_EQ(util::gbk_to_wide(util::GbkString("ab\0cd", 5)), L"ab");
    EXPECT_EQ(util::wide_to_utf8(std::wstring(L"x\0y", 3)), util::Utf8String("x"));
    EXPECT_EQ(util::wide_to_gbk(std::wstring(L"x\0y", 3)), util::GbkString("x"));
}

struct InvalidCase {
    const char* name;
    std::string bytes;
    bool gbk;
    // One U+FFFD is expected for each bad byte, so a three-byte sequence cut after two bytes gives
    // two of them.
    std::wstring expected;
    // Makes googletest print the case's name instead of its raw bytes.
    friend void PrintTo(const InvalidCase& c, std::ostream* os) { *os << c.name; }
};

class InvalidInput : public testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidInput, IsReplacedAndConversionGoesOn)
{
    const InvalidCase& c = GetParam();
    std::wstring wide = c.gbk ? util::gbk_to_wide(util::GbkString(c.bytes.data(), c.bytes.size()))
                              : util::utf8_to_wide(util::Utf8String(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(wide, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidInput,
    testing::Values(InvalidCase{"utf8_lone_continuation", "a\x80" "b", false, L"a\uFFFDb"},
                    InvalidCase{"utf8_cut_sequence_at_end", "ab\xE4\xB8", false, L"ab\uFFFD\uFFFD"},
                    InvalidCase{"utf8_overlong", "\xC0\xAFz", false, L"\uFFFD\uFFFDz"},
                    InvalidCase{"gbk_lead_byte_at_end", "ok\xD6", true, L"ok\uFFFD"},
                    InvalidCase{"gbk_invalid_byte", "\xFFx", true, L"\uFFFDx"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Encoding, UnrepresentableCharactersAreSubstituted)
{
    // Hangul is not in code page 936; a surrogate code point is not text.
    EXPECT_EQ(util::wide_to_gbk(L"a한b"), util::GbkString("a?b"));
    std::wstring surrogate = L"a";
    // Appended as a number because a lone surrogate cannot be written as a universal character
    // name. The expected EF BF BD is U+FFFD in UTF-8.
    surrogate += static_cast<wchar_t>(0xD800);
    surrogate += L"b";
    EXPECT_EQ(util::wide_to_utf8(surrogate), util::Utf8String("a\xEF\xBF\xBD" "b"));
}

TEST(Encoding, LongTextConvertsWhole)
{
    std::wstring text;
    for (int i = 0; i < 20000; ++i)
        text += kChinese;
    // 160,000 characters, or 320,000 bytes in GBK and 480,000 in UTF-8, would show a fixed buffer
    // or a cut between pieces.
    EXPECT_EQ(util::gbk_to_wide(util::wide_to_gbk(text)), text);
    EXPECT_EQ(util::utf8_to_wide(util::wide_to_utf8(text)), text);
}

} // namespace
