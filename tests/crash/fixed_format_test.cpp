#include "crash/fixed_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

struct NumberCase {
    const char* format;
    int value;
};

TEST(FixedFormat, WritesNumbersAsPrintfDoes)
{
    // Includes a number wider than its field, a sign that takes up part of the padding, and
    // INT_MIN, whose positive value does not fit an int.
    const NumberCase cases[] = {
        {"%d", 0},       {"%d", 7},       {"%d", -42},    {"%02d", 5},      {"%02d", 59},
        {"%04d", 2021},  {"%04d", 21},    {"%04d", 12345}, {"%04d", -3},    {"%d", INT_MIN},
        {"%d", INT_MAX}, {"<%03d>", 9},
    };
    for (const NumberCase& c : cases) {
        char expected[64];
        std::snprintf(expected, sizeof expected, c.format, c.value);
        char actual[64];
        EXPECT_TRUE(crash::format_fixed(actual, sizeof actual, c.format, c.value)) << c.format;
        EXPECT_STREQ(actual, expected) << c.format << " " << c.value;
    }
}

TEST(FixedFormat, WritesTextsAndPercentSignsAsGiven)
{
    char actual[64];
    EXPECT_TRUE(crash::format_fixed(actual, sizeof actual, "%s@V%s 100%%", "标签", "1.0.0"));
    EXPECT_STREQ(actual, "标签@V1.0.0 100%");
}

TEST(FixedFormat, CutsATextThatDoesNotFitAndSaysSo)
{
    char actual[6];
    // Filled beforehand, so a missing terminator would show.
    std::memset(actual, 'x', sizeof actual);
    EXPECT_FALSE(crash::format_fixed(actual, sizeof actual, "%s-%d", "abcd", 12));
    // "abcd-12" needs eight bytes with its terminator; six hold five characters and the
    // terminator.
    EXPECT_STREQ(actual, "abcd-");
}

TEST(FixedFormat, RefusesAConversionItDoesNotKnow)
{
    char actual[16];
    EXPECT_FALSE(crash::format_fixed(actual, sizeof actual, "a%xb", 1));
    // Output stops at the unknown conversion: the "a" before it stays and the "b" after it is not
    // written.
    EXPECT_STREQ(actual, "a");
}

} // namespace
