#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The process scans read /proc entries whose process may end under the
// read; a read that fails must end the text, not throw past the scan.
TEST(StagedFiles, AReadThatFailsGivesAnEmptyTextInsteadOfThrowing)
{
    testsupport::TempDir temp;
    // A directory opens for reading, and its first read fails (EISDIR).
    EXPECT_EQ(testsupport::read_file(temp.path()), "");
    EXPECT_EQ(testsupport::read_file(temp.path() + "/missing"), "");
}

TEST(StagedFiles, AFileIsReadWholeWithItsNulBytes)
{
    testsupport::TempDir temp;
    const std::string text("one\0two\n", 8);
    ASSERT_TRUE(testsupport::write_file(temp.path() + "/file", text));
    EXPECT_EQ(testsupport::read_file(temp.path() + "/file"), text);
}

} // namespace
