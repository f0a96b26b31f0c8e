// The relay's own log stays within its bounds however much is written.
#include "relays/programs_common/bounded_log.h"
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs BoundedLog on real files in a temporary folder and checks size, newest content, permissions
// and symlink handling; sizes come from this helper, which yields -1 when stat fails.
long long size_of(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

TEST(RelayProgramLog, ManyLinesKeepAtMostTwoLimitsOnDiskAndTheNewestLines)
{
    testsupport::TempDir folder;
    const std::string path = folder.file("relay.log");
    relays::programs::BoundedLog log(path, false, 4096);
    // Even without a prefix these lines come to 18,890 bytes (70 + 720 + 8,100 + 10,000), over
    // four times the limit, so older text has to go.
    for (int i = 0; i < 2000; ++i)
        log.line("line " + std::to_string(i));
    EXPECT_LE(size_of(path), 4096);
    EXPECT_LE(size_of(path + ".old"), 4096);
    EXPECT_NE(testsupport::read_file(path).find("line 1999\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask keeps the group and other bits: mode 0600 gives 0, while 0640 would give 040.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "others may read the log";
}

TEST(RelayProgramLog, ALinkPlantedInPlaceOfTheLogIsNotFollowed)
{
    testsupport::TempDir folder;
    const std::string victim = folder.file("victim");
    ASSERT_TRUE(testsupport::write_file(victim, "keep"));
    ASSERT_EQ(::symlink(victim.c_str(), folder.file("relay.log").c_str()), 0);
    relays::programs::BoundedLog log(folder.file("relay.log"), false);
    log.line("written");
    EXPECT_EQ(testsupport::read_file(victim), "keep");
}

} // namespace
