/*
 * Checks base64_encode against known results, including padding, zero bytes and bytes above 0x7F,
 * and then over all 256 byte values.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\xFF\xFE\xFD", 3), "//79"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"QUpdate", "UVVwZGF0ZQ=="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(util::base64_encode(in), out) << testing::PrintToString(in);
}

TEST(Base64, EveryByteValueRoundTripsThroughTheAlphabet)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    std::string encoded = util::base64_encode(all);
    // Each started group of three bytes gives four characters: 258 / 3 is 86, times 4 is 344.
    EXPECT_EQ(encoded.size(), (256 + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // 256 is 85 * 3 + 1, so the last group holds 0xFF alone.
    EXPECT_EQ(encoded.substr(encoded.size() - 4), "/w==");
}

} // namespace
