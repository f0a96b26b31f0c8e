/*
 * Checks how util::split cuts text at a set of delimiter characters and adds the pieces to a list
 * the caller owns. A table covers the cutting rules, and a second test starts from a list that is
 * not empty.
 */
#include "util/split.h"

#include <gtest/gtest.h>

namespace {

TEST(Split, PiecesBetweenDelimitersWithRunsCountingAsOne)
{
    struct Case {
        std::string text;
        std::string delimiters;
        std::vector<std::string> parts;
    };
    // A leading run of delimiters gives one empty piece and a trailing run gives none, so "::a"
    // becomes "" and "a".
    const Case cases[] = {
        {"qxsocks:1080", ":", {"qxsocks", "1080"}},
        {"qxsocks::1080", ":", {"qxsocks", "1080"}},
        {"qxsocks:1080:9", ":", {"qxsocks", "1080", "9"}},
        {":qxsocks:1080", ":", {"", "qxsocks", "1080"}},
        {"::a", ":", {"", "a"}},
        {"qxsocks:", ":", {"qxsocks"}},
        {"qxsocks:::", ":", {"qxsocks"}},
        {":", ":", {""}},
        {"qxsocks", ":", {"qxsocks"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {"a,;b", ",;", {"a", "b"}},
        {std::string("a\0:b", 4), ":", {std::string("a\0", 2), "b"}},
        {"", ":", {}},
        {"a:b", "", {}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop because split appends; pieces from an earlier row would
        // otherwise remain.
        std::vector<std::string> parts;
        util::split(c.text, c.delimiters, parts);
        EXPECT_EQ(parts, c.parts) << testing::PrintToString(c.text) << " at " << c.delimiters;
    }
}

TEST(Split, AppendsToWhatTheListAlreadyHolds)
{
    std::vector<std::string> parts = {"kept"};
    util::split("a:b", ":", parts);
    EXPECT_EQ(parts, (std::vector<std::string>{"kept", "a", "b"}));
}

} // namespace
