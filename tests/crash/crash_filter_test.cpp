/*
 * Tests the crash filter and the names and texts it uses, with a recorded library in place of the
 * real one and a fixed clock. The first tests check the formatting of dump names, subject and
 * build time on their own. The fixture then points the filter at a folder inside a temporary one,
 * calls it directly as a function, and compares the recorded dump request and reporter calls with
 * a fixed list. Later tests make the library or the folder fail at a chosen point and check how
 * far the filter still gets. No signal is raised, so the test process goes on after each call.
 */
#include "crash/build_time.h"
#include "crash/crash_filter.h"
#include "crash_filter_recorder.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string_view>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using crashtest::LibraryScript;
using crashtest::recorded;

// The tm structure counts years from 1900 and months from 0, so March 2021 is stored as tm_year
// 121 and tm_mon 2. The other fields, among them the weekday, stay zero.
std::tm at(int year, int month, int day, int hour, int minute, int second)
{
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// The clock hook takes no test object, so the time it reports is set here before the filter is
// called.
std::tm g_now;

bool fixed_local_time(std::tm& now)
{
    now = g_now;
    return true;
}

bool is_directory(const std::string& path)
{
    // The mode is looked at only when stat succeeded, so a missing path simply gives false.
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string dump_name(const std::tm& time)
{
    char name[crash::kDumpNameBytes];
    EXPECT_TRUE(crash::format_dump_file_name(name, sizeof name, time));
    return name;
}

TEST(DumpFileName, NamesTheToolItsVersionAndTheLocalMinute)
{
    // Single digits are padded with a zero, and the seconds do not appear: 9:05:00 on 3 March
    // becomes 2021-03-03-09-05.
    EXPECT_EQ(dump_name(at(2021, 3, 3, 9, 5, 0)), "Qorvane软件升级程序@V1.0.0-2021-03-03-09-05.dmp");
    EXPECT_EQ(dump_name(at(1999, 12, 31, 23, 59, 59)), "Qorvane软件升级程序@V1.0.0-1999-12-31-23-59.dmp");
}

TEST(DumpFileName, IsTheSameForTwoCrashesInOneMinute)
{
    // Seconds 1 and 58 of one minute give one name, so a second crash within that minute asks for
    // the same dump path.
    EXPECT_EQ(dump_name(at(2021, 3, 3, 9, 5, 1)), dump_name(at(2021, 3, 3, 9, 5, 58)));
    EXPECT_NE(dump_name(at(2021, 3, 3, 9, 5, 59)), dump_name(at(2021, 3, 3, 9, 6, 0)));
}

TEST(CrashSubject, NamesTheToolItsVersionAndTheBuildTime)
{
    char subject[crash::kSubjectBytes];
    // The buffer is not initialised, so the test has to stop here if formatting fails, before the
    // text is compared.
    ASSERT_TRUE(crash::format_crash_subject(subject, sizeof subject, "Nov 11 2020", "09:13:43"));
    EXPECT_STREQ(subject, "Qorvane软件升级程序@Ver1.0.0 错误汇报,程序编译时间:Nov 11 2020 09:13:43");
}

// Whether `text` has the shape of `pattern`: '9' stands for a digit, '_' for
// a digit or a blank, any other character for itself.
bool has_shape(std::string_view text, std::string_view pattern)
{
    // Equal lengths are required first, which keeps the index within the pattern in the loop.
    if (text.size() != pattern.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // The pattern "_9" accepts both " 3" and "13", as the compiler pads a one-digit day with a
        // blank.
        if (pattern[i] == '9' ? !digit : pattern[i] == '_' ? !(digit || text[i] == ' ') : text[i] != pattern[i])
            return false;
    }
    return true;
}

TEST(BuildTime, IsSpelledAsTheCompilerSpellsItsDateAndTime)
{
    const std::string_view date = crash::kBuildDate;
    const std::string_view months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    // Each name takes four places with its blank, so a true month starts at a multiple of 4: "Nov"
    // is found at 40. A fragment such as "ov " is found too, but at 41, and the remainder rejects
    // it.
    const size_t month = months.find(date.substr(0, 3));
    EXPECT_TRUE(month != std::string_view::npos && month % 4 == 0 && has_shape(date.substr(3), " _9 9999"))
        << date;
    EXPECT_TRUE(has_shape(crash::kBuildTime, "99:99:99")) << crash::kBuildTime;
}

// The filter against a library recorded in the test, in a folder of its own.
class CrashFilter : public ::testing::Test {
protected:
    // Runs the filter once from a clean record. The order matters: the clock and the library have
    // to be in place before the filter is called. Calling it again within a test reuses the same
    // folder, which exists by then.
    void run(const LibraryScript& script)
    {
        // Neither level exists before the first run, so the filter has to create the parent folder
        // as well.
        folder_ = temp_.path() + "/install/excpetion";
        crash::CrashFilterSetup setup;
        // The setup keeps a plain pointer into this string, so the string is a member and must not
        // change until the filter has returned.
        setup.dump_folder = folder_.c_str();
        setup.subject = "the subject";
        // Nothing is opened at this path, because the loader is replaced by one that ignores it.
        setup.library_path = "/nowhere/libFaultPost.so";
        setup.mail = {"mail.test", 2525, "reporter", "mail secret", "reporter@test", "reports@test"};
        setup.local_time = fixed_local_time;
        g_now = at(2021, 3, 3, 9, 5, 42);
        crashtest::use_recorded_library(setup, script);
        result_ = crash::crash_report_filter(&fault_);
    }

    // The clock is set to 09:05:42, and the name keeps only the hour and the minute.
    std::string expected_dump_path() const
    {
        return folder_ + "/Qorvane软件升级程序@V1.0.0-2021-03-03-09-05.dmp";
    }

    // The position in this list matters as well as the content, since other tests cut it after a
    // given number of calls: SetServer is the 2nd, SetLogin the 4th, AddAttachment the 14th and
    // Send the 15th.
    std::vector<std::string> all_calls() const
    {
        return {
            "SetMode(1)",
            "SetServer(mail.test,2525,1)",
            "SetCharset(utf8)",
            "SetLogin(reporter)",
            "SetPassword(mail secret)",
            "SetSenderName(qxsw_bug_send)",
            "SetSenderAddress(reporter@test)",
            "SetReplyAddress(reporter@test)",
            "SetSubject(the subject)",
            "AddRecipient(reports@test,0)",
            "SetLevel(3)",
            "SetMailerName(QXUpdate BUG REPORTER 1.0)",
            "SetBodyText(QXUpdate Win32 Dump Report)",
            "AddAttachment(" + expected_dump_path() + ")",
            "Send()",
        };
    }

    testsupport::TempDir temp_;
    std::string folder_;
    FaultPointers fault_{SIGSEGV, nullptr, nullptr};
    long result_ = 0;
};

TEST_F(CrashFilter, AsksForTheDumpInTheFolderItMadeAndMailsItInTheFifteenSteps)
{
    run(LibraryScript{});
    EXPECT_EQ(result_, 1);
    EXPECT_TRUE(is_directory(folder_));
    // The next line takes the first element, so the test must end here if there is none.
    ASSERT_EQ(recorded().dumps.size(), 1u);
    const crashtest::DumpRequest& dump = recorded().dumps[0];
    EXPECT_EQ(dump.path, expected_dump_path());
    EXPECT_EQ(dump.process_id, static_cast<std::uint32_t>(getpid()));
    // The filter runs on the calling thread, so its id is that of the test itself.
    EXPECT_EQ(dump.thread_id, static_cast<std::uint32_t>(gettid()));
    // The addresses are compared: the library must get the caller's own fault record, not a copy.
    EXPECT_EQ(dump.fault, &fault_);
    EXPECT_EQ(recorded().reporters_made, 1);
    EXPECT_EQ(recorded().calls, all_calls());
    EXPECT_EQ(recorded().releases, 1);
}

// What the filter still does when the library falls short, step by step.
TEST_F(CrashFilter, GoesOnlyAsFarAsTheLibraryLetsItAndAlwaysAnswers1)
{
    struct Case {
        const char* name;
        void (*fall_short)(LibraryScript&);
        std::size_t dumps;
        int reporters_made;
        int releases;
    };
    // The three numbers are dump requests, reporter requests and releases. When no reporter is
    // made the request still counts as 1, but there is nothing to release. Without a written dump
    // no reporter is even asked for, as there would be nothing to attach.
    const Case cases[] = {
        {"the dump was not written: no reporter", [](LibraryScript& s) { s.dump_written = false; }, 1, 0, 0},
        {"no reporter made: nothing sent", [](LibraryScript& s) { s.makes_reporter = false; }, 1, 1, 0},
        {"the library cannot be loaded: nothing", [](LibraryScript& s) { s.loads = false; }, 0, 0, 0},
        {"no reporter export: the dump only", [](LibraryScript& s) { s.exports_reporter = false; }, 1, 0, 0},
        {"no dump export: nothing", [](LibraryScript& s) { s.exports_dump = false; }, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new script for each row keeps one row's shortage from carrying over into the next.
        LibraryScript script;
        c.fall_short(script);
        run(script);
        EXPECT_EQ(result_, 1);
        EXPECT_EQ(recorded().dumps.size(), c.dumps);
        EXPECT_EQ(recorded().reporters_made, c.reporters_made);
        EXPECT_TRUE(recorded().calls.empty());
        EXPECT_EQ(recorded().releases, c.releases);
    }
}

TEST_F(CrashFilter, EndsTheMailAtAThrowingCallAndStillReleasesTheReporterOnce)
{
    struct Case {
        const char* throwing_call;
        LibraryScript::Throw kind;
        std::size_t calls_made;
    };
    // The number includes the throwing call itself, so SetLogin, the fourth step, gives 4. The
    // kinds cover the mail class's own exception, a standard one and a plain int, none of which
    // may leave the filter.
    const Case cases[] = {
        {"Send", LibraryScript::Throw::smtp, 15},
        {"SetServer", LibraryScript::Throw::smtp, 2},
        {"AddAttachment", LibraryScript::Throw::smtp, 14},
        {"Send", LibraryScript::Throw::other_exception, 15},
        {"SetLogin", LibraryScript::Throw::integer, 4},
    };
    for (const Case& c : cases) {
        LibraryScript script;
        script.throwing_call = c.throwing_call;
        script.throw_kind = c.kind;
        run(script);
        SCOPED_TRACE(c.throwing_call);
        EXPECT_EQ(result_, 1);
        std::vector<std::string> expected = all_calls();
        expected.resize(c.calls_made);
        EXPECT_EQ(recorded().calls, expected);
        EXPECT_EQ(recorded().releases, 1);
    }
}

TEST_F(CrashFilter, StillAsksForTheDumpWhenItsFolderCannotBeMade)
{
    LibraryScript script;
    // A file where the installation folder should be.
    folder_ = temp_.path() + "/install";
    // With a plain file at this path, the folder below it cannot be created.
    ASSERT_TRUE(testsupport::write_file(folder_, "not a folder"));
    crash::CrashFilterSetup setup;
    std::string dump_folder = folder_ + "/excpetion";
    setup.dump_folder = dump_folder.c_str();
    setup.local_time = fixed_local_time;
    crashtest::use_recorded_library(setup, script);
    EXPECT_EQ(crash::crash_report_filter(&fault_), 1);
    ASSERT_EQ(recorded().dumps.size(), 1u);
    // The filter and dump_name both use g_now, so the names agree whatever time it holds; this
    // test does not set it.
    EXPECT_EQ(recorded().dumps[0].path, dump_folder + "/" + dump_name(g_now));
}

TEST_F(CrashFilter, MailsThroughSendCrashMailWithTheGivenSubjectAndPath)
{
    // This run sets the folder and the clock used for the expected path. Its recorded calls are
    // cleared when the library is installed again below, so only those of the direct call are
    // compared.
    run(LibraryScript{});
    crashtest::use_recorded_library(crash::CrashFilterSetup{.dump_folder = folder_.c_str(),
                                                            .subject = "",
                                                            .library_path = "",
                                                            .mail = {"mail.test", 2525, "reporter", "mail secret",
                                                                     "reporter@test", "reports@test"}},
                                    LibraryScript{});
    // The subject and the attachment come from the arguments, while the server and the addresses
    // come from the installed setup. Together they must give the same calls as a full run of the
    // filter.
    crash::send_crash_mail("the subject", expected_dump_path().c_str());
    EXPECT_EQ(recorded().calls, all_calls());
    EXPECT_EQ(recorded().releases, 1);
}

} // namespace
