#include "util/format.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatWide, FormatsWideAndNarrowArguments)
{
    EXPECT_EQ(util::format_wide(L"%ls:%d", L"端口", 1080), L"端口:1080");
    EXPECT_EQ(util::format_wide(L"%s", "ascii"), L"ascii");
    EXPECT_EQ(util::format_wide(L"%lld", 1LL << 40), L"1099511627776");
    EXPECT_EQ(util::format_wide(L""), L"");
}

// Lengths around the first buffer's size and well past it: the result must
// always be the whole text, never cut or padded.
class FormatLength : public testing::TestWithParam<size_t> {};

TEST_P(FormatLength, ResultIsExactlyTheFormattedText)
{
    std::wstring text(GetParam(), L'x');
    text[0] = L'<';
    text[text.size() - 1] = L'>';
    std::wstring result = util::format_wide(L"%ls", text.c_str());
    EXPECT_EQ(result.size(), text.size());
    EXPECT_EQ(result, text);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FormatLength, testing::Values(2, 99, 100, 101, 199, 200, 250, 1000, 100000));

TEST(FormatWide, ArgumentTheLocaleCannotConvertGivesEmptyTextAndEnds)
{
    // In the C locale an 8-bit narrow "%s" argument cannot be widened; the
    // formatter then fails at every size and must not loop.
    EXPECT_EQ(util::format_wide(L"%s", "\xD6\xD0"), L"");
}

} // namespace
