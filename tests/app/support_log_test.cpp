// The tool's support log: a bounded file of lines with local time stamps,
// rotated to one ".old", the owner's only, and the process-wide line sink
// the parts of the tool write through.
#include "platform/bounded_log_file.h"
#include "temp_dir.h"
#include "test_text.h"
#include "util/support_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A final newline adds no empty entry, so "a\nb\n" gives two lines and an empty file gives none.
// The tests rely on this for exact counts.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The text after a line's time stamp ("2026-12-16 22:04:50.123 +08:00 "),
// or nothing when the line does not start with one.
std::optional<std::string> after_stamp(const std::string& line)
{
    // In this pattern "d" stands for a digit and "s" for a sign; other characters must match
    // themselves. It is 31 characters long, so the text starts at index 31, and a line of just a
    // stamp gives an empty string, not nothing.
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd sdd:dd ";
    if (line.size() < shape.size())
        return std::nullopt;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        const bool fits = shape[i] == 'd'   ? (c >= '0' && c <= '9')
                          : shape[i] == 's' ? (c == '+' || c == '-')
                                            : c == shape[i];
        if (!fits)
            return std::nullopt;
    }
    return line.substr(shape.size());
}

unsigned mode_of(const std::string& path)
{
    struct stat info {};
    // lstat reports on a link itself and not on its target. The mask keeps the set-id and sticky
    // bits, so a stray one fails the comparison with 0600, as does the 0 returned for a missing
    // file.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class SupportLogFile : public testing::Test {
protected:
    std::string path() const { return dir_.file("qupdate.log"); }
    std::wstring wide_path() const { return testsupport::wide(path()); }
    testsupport::TempDir dir_;
};

TEST_F(SupportLogFile, EachLineStartsWithTheLocalTimeAndItsOffset)
{
    platform::BoundedLogFile log(wide_path());
    log.line("first event");
    log.line("two\nlines\r\nbecome one");
    const std::vector<std::string> lines = lines_of(testsupport::read_file(path()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(after_stamp(lines[0]), "first event") << lines[0];
    // Each line-break character becomes one space, so "\r\n" leaves two. One call therefore stays
    // one line in the file.
    EXPECT_EQ(after_stamp(lines[1]), "two lines  become one") << lines[1];
}

TEST_F(SupportLogFile, TheOffsetIsThatOfTheLocalZone)
{
    // POSIX zone rules, so no time-zone database is needed.
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // POSIX zone strings count hours west of Greenwich, the reverse of the printed offset: "CST-8"
    // is eight hours ahead and prints as +08:00.
    EXPECT_NE(platform::local_time_stamp().find(" +08:00"), std::string::npos) << platform::local_time_stamp();
    ::setenv("TZ", "NST+3:30", 1);
    ::tzset();
    // The half-hour zone west of Greenwich checks that the minutes and the minus sign come out
    // right together.
    EXPECT_NE(platform::local_time_stamp().find(" -03:30"), std::string::npos) << platform::local_time_stamp();
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(SupportLogFile, StaysWithinItsLimitAndKeepsOneOldFileBothTheOwnersOnly)
{
    constexpr size_t kLimit = 2000;
    platform::BoundedLogFile log(wide_path(), kLimit);
    // A line takes 46 to 48 bytes with its stamp and newline, so 200 of them come to about 9500
    // bytes. That is more than two files of 2000 can hold, which forces several rotations.
    for (int i = 0; i < 200; ++i) {
        log.line("event number " + std::to_string(i));
        // Checked after each line, because a file that overshot just before being rotated would
        // look fine at the end.
        ASSERT_LE(fs::file_size(path()), kLimit);
    }
    ASSERT_TRUE(fs::exists(path() + ".old"));
    EXPECT_LE(fs::file_size(path() + ".old"), kLimit);
    EXPECT_EQ(mode_of(path()), 0600u);
    EXPECT_EQ(mode_of(path() + ".old"), 0600u);
    // The newest lines are in the file, the ones just before in ".old",
    // and nothing older than that is kept.
    EXPECT_NE(testsupport::read_file(path()).find("event number 199\n"), std::string::npos);
    const std::vector<std::string> old = lines_of(testsupport::read_file(path() + ".old"));
    ASSERT_FALSE(old.empty());
    const std::vector<std::string> current = lines_of(testsupport::read_file(path()));
    // Takes the number after the last space, so a line ending in "event number 157" gives 157.
    // Consecutive numbers across the two files show that rotation neither drops nor repeats a
    // line.
    const int last_old = std::stoi(old.back().substr(old.back().rfind(' ') + 1));
    const int first_current = std::stoi(current.front().substr(current.front().rfind(' ') + 1));
    EXPECT_EQ(last_old + 1, first_current);
    EXPECT_EQ(testsupport::read_file(path()).find("event number 0\n"), std::string::npos);
}

TEST_F(SupportLogFile, ALogLeftFromAnEarlierRunGrowsOnAndIsMadeTheOwnersOnly)
{
    ASSERT_TRUE(testsupport::write_file(path(), "earlier run\n"));
    ::chmod(path().c_str(), 0644);
    {
        platform::BoundedLogFile log(wide_path());
        log.line("this run");
    }
    const std::vector<std::string> lines = lines_of(testsupport::read_file(path()));
    // Two lines mean the file was appended to and not truncated. The earlier one has no stamp and
    // must come through unchanged.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(mode_of(path()), 0600u);
}

TEST_F(SupportLogFile, ALinkPlantedInItsPlaceIsNeverFollowed)
{
    const std::string target = dir_.file("elsewhere");
    ASSERT_TRUE(testsupport::write_file(target, "untouched"));
    fs::create_symlink(target, path());
    platform::BoundedLogFile log(wide_path());
    EXPECT_FALSE(log.is_open());
    // Writing to a log that did not open has to be harmless, since callers may log without asking
    // is_open() first.
    log.line("an event");
    EXPECT_EQ(testsupport::read_file(target), "untouched");
}

TEST_F(SupportLogFile, LinesFromManyThreadsStayWholeAndNoneIsLost)
{
    platform::BoundedLogFile log(wide_path());
    // While this object lives, support_line() calls from any thread end up in `log`; it has to
    // outlive the writers joined below.
    util::SupportLogScope scope(log);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                util::support_line("writer " + std::to_string(t) + " line " + std::to_string(i) + " end");
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    const std::vector<std::string> lines = lines_of(testsupport::read_file(path()));
    // Four writers with 250 lines each make 1000, so a lost or split line changes the count.
    EXPECT_EQ(lines.size(), 1000u);
    for (const std::string& line : lines) {
        const std::optional<std::string> text = after_stamp(line);
        // Checking both the start and the end of the text catches two writes mixed within one
        // line, which the count alone could miss.
        ASSERT_TRUE(text && text->rfind("writer ", 0) == 0 && text->ends_with(" end")) << line;
    }
}

TEST_F(SupportLogFile, LinesGoNowhereOnceItsScopeHasEnded)
{
    platform::BoundedLogFile log(wide_path());
    {
        util::SupportLogScope scope(log);
        util::support_line("inside");
    }
    // The log object is still open here, so the missing line is due to the ended scope and not to
    // a closed file.
    util::support_line("after");
    const std::string text = testsupport::read_file(path());
    EXPECT_NE(text.find("inside"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
}

} // namespace
