/*
 * Runs tables of inputs through three wide-text helpers and compares the outcome. Replacing and
 * removing change a string in place, so those loops work on a copy of the row's text; extracting
 * appends what it finds to a list.
 */
#include "util/text_edit.h"

#include <gtest/gtest.h>

namespace {

struct ReplaceCase {
    std::wstring text, search, replacement, expected;
};

TEST(ReplaceAll, Table)
{
    const ReplaceCase cases[] = {
        {L"x.exe.exe", L".exe", L".tmp", L"x.tmp.tmp"},
        {L"aa", L"a", L"aa", L"aaaa"},  // the replacement holds the search text
        {L"abc", L"x", L"y", L"abc"},
        {L"", L"a", L"b", L""},
        {L"abc", L"", L"zz", L"abc"},   // an empty search text changes nothing
        {L"aXbXc", L"X", L"", L"abc"},
        {L"QXSW_INST.exe", L"QXSW_INST.exe", L"QXSW_INST.tmp", L"QXSW_INST.tmp"},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        util::replace_all(text, c.search, c.replacement);
        EXPECT_EQ(text, c.expected) << "text=" << testing::PrintToString(c.text);
    }
}

struct RemoveCase {
    std::wstring needle, text, expected;
    // 0 when something was removed, -1 when the text stays as it was.
    int result;
};

TEST(RemoveAll, Table)
{
    // In "aabb" the inner "ab" goes first; the outer "a" and "b" then meet as a new "ab", which
    // goes too.
    const RemoveCase cases[] = {
        {L" ", L"", L"", -1},
        {L" ", L"a b  c", L"abc", 0},
        {L"ab", L"aabb", L"", 0},     // joining the pieces forms a new occurrence
        {L"x", L"abc", L"abc", -1},
        {L"", L"abc", L"abc", -1},    // an empty needle changes nothing
        {L"abc", L"abc", L"", 0},
    };
    for (const auto& c : cases) {
        std::wstring text = c.text;
        EXPECT_EQ(util::remove_all(c.needle.c_str(), text), c.result) << testing::PrintToString(c.text);
        EXPECT_EQ(text, c.expected) << testing::PrintToString(c.text);
    }
}

struct ExtractCase {
    std::wstring text, start, end;
    std::vector<std::wstring> expected;
};

TEST(ExtractBetween, Table)
{
    // Empty values are skipped and a start marker without an end gives nothing, so "[a][b][]c[d"
    // yields a and b. In "<x<y>" the second "<" ends x and also opens y, which finds no further
    // "<".
    const ExtractCase cases[] = {
        {L"res='245' restype='GIF'", L"res='", L"'", {L"245"}},
        {L"res='245' restype='GIF'", L"restype='", L"'", {L"GIF"}},
        {L"res=''", L"res='", L"'", {}},
        {L"[a][b][]c[d", L"[", L"]", {L"a", L"b"}},
        {L"", L"[", L"]", {}},
        {L"[a]", L"", L"]", {}},
        {L"[a]", L"[", L"", {}},
        // The next start marker is looked for from the end marker on.
        {L"<x<y>", L"<", L"<", {L"x"}},
    };
    for (const auto& c : cases) {
        // The entry already present must survive in front, even when nothing is found.
        std::vector<std::wstring> values = {L"kept"};
        util::extract_between(values, c.text, c.start, c.end);
        std::vector<std::wstring> expected = {L"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(values, expected) << testing::PrintToString(c.text);
    }
}

} // namespace
