/*
 * Crashes the probe in a process of its own and checks what is left: the signal that ended it, its
 * output and its dump folder. Each test lays the probe out in a fresh folder, makes sure it is
 * ready, and runs it with a preset clock, so the dump's name is known beforehand. The thread id
 * that the probe prints before it crashes ties a run to its report: crashing_thread takes it from
 * the output, and thread_section cuts that thread's part out of the report.
 */
#include "crash_child.h"
#include "installed_probe.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using crashtest::CrashRun;
using crashtest::InstalledProbe;
using crashtest::kMarch3rdDumpName;
using namespace std::chrono_literals;

// The dump's name stops at the minute, so this time gives "2021-03-03-09-05".
constexpr char kMarch3rd[] = "2021-03-03 09:05:00";

// The id the probe printed for the thread that crashes.
std::string crashing_thread(const CrashRun& run)
{
    for (const std::string& line : run.lines) {
        // The prefix is nine characters long, so "crashing 4711" gives "4711".
        if (line.rfind("crashing ", 0) == 0)
            return line.substr(9);
    }
    // An empty id tells the caller that the probe never reached its crash.
    return "";
}

// The part of a report about one thread: from its heading to the next one.
std::string thread_section(const std::string& report, const std::string& thread)
{
    // The newline pins the match to the start of a line, and the space after the id keeps thread
    // 12 from matching "Thread 123".
    std::size_t start = report.find("\nThread " + thread + " ");
    if (start == std::string::npos)
        return "";
    // Starts one further on, or the search would find this thread's own heading again.
    std::size_t end = report.find("\nThread ", start + 1);
    std::size_t map = report.find("\nMemory map:", start + 1);
    // A search that finds nothing gives npos, the largest value, so min picks the heading that
    // exists. With neither, the length runs past the end and substr stops there.
    return report.substr(start, std::min(end, map) - start);
}

TEST(CrashOfTheProbe, WritesItsDumpBesideTheProgramNamingTheCrashedThreadAndEndsWithItsSignal)
{
    struct Case {
        const char* mode;
        int signal;
        // The main thread bears the program's file name, while a worker bears the name it gave
        // itself.
        const char* thread_name;
        // A function that must appear in the crashed thread's section of the report.
        const char* function;
        bool plain_allocator = false;  // the C library's, not a sanitizer's
    };
    const Case cases[] = {
        {"main-null", SIGSEGV, "crash_probe", "main_thread_writes_through_null"},
        {"worker-null", SIGSEGV, "crash-worker", "worker_writes_through_null"},
        {"worker-overflow", SIGSEGV, "crash-worker", "recurse_until_the_stack_ends"},
        {"abort", SIGABRT, "crash_probe", "main"},
        {"exception", SIGABRT, "crash_probe", "main"},
        {"worker-exception", SIGABRT, "crash-worker", "worker_throws"},
        // The reporting allocates: it must not wait on the lock the
        // crashed allocator holds.
        {"double-free", SIGABRT, "crash_probe", "main", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer brings its own allocator, which reports a double free itself, so the C
        // library's lock would not be held.
        if (c.plain_allocator)
            continue;
#endif
        // A new folder for each case, so that the dump found below can only come from this crash.
        InstalledProbe probe(true);
        if (!probe.ready())
            GTEST_SKIP() << "the crash-report library is not part of this build";
        CrashRun run = crashtest::run_crashing(probe.command(c.mode), crashtest::probe_environment(kMarch3rd));
        EXPECT_TRUE(run.ended_by(c.signal));
        ASSERT_EQ(probe.dumps(), std::vector<std::string>{kMarch3rdDumpName});
        const std::string report = testsupport::read_file(probe.dump_folder() + "/" + kMarch3rdDumpName);
        const std::string thread = crashing_thread(run);
        // Without an id the searches below would look for a thread that has no number.
        ASSERT_FALSE(thread.empty());
        EXPECT_NE(report.find("Crashed thread: " + thread + "\n"), std::string::npos) << report;
        const std::string section = thread_section(report, thread);
        // The name and the mark must stand together, so a mark on another thread does not count.
        EXPECT_NE(section.find(std::string("\"") + c.thread_name + "\" (crashed)"), std::string::npos) << section;
        EXPECT_NE(section.find(c.function), std::string::npos) << section;
    }
}

TEST(CrashOfTheProbe, WithAFileWhereTheDumpFolderGoesWritesNothingToItsErrorsAndStillEndsWithItsSignal)
{
    // The user never hears of the reporter's own failures: not from the
    // crashed program and not from the dump helper it starts.
    struct Case {
        const char* mode;
        int signal;
    };
    const Case cases[] = {
        {"main-null", SIGSEGV},
        {"worker-exception", SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        InstalledProbe probe(true);
        if (!probe.ready())
            GTEST_SKIP() << "the crash-report library is not part of this build";
        const std::string not_a_folder = "a file where the dump folder goes\n";
        // With a plain file under this name the folder can be neither created nor written into.
        ASSERT_TRUE(testsupport::write_file(probe.dump_folder(), not_a_folder));
        CrashRun run = crashtest::run_crashing(probe.command(c.mode), crashtest::probe_environment(kMarch3rd));
        // Proves that the probe reached its crash, so the silence checked below is that of the
        // crash handling.
        EXPECT_FALSE(crashing_thread(run).empty());
        EXPECT_TRUE(run.ended_by(c.signal));
        EXPECT_EQ(run.errors, "");
        // The file must be neither replaced nor added to.
        EXPECT_EQ(testsupport::read_file(probe.dump_folder()), not_a_folder);
    }
}

TEST(CrashOfTheProbe, TwoCrashesInOneMinuteWriteTheSameDump)
{
    InstalledProbe probe(true);
    if (!probe.ready())
        GTEST_SKIP() << "the crash-report library is not part of this build";
    CrashRun first = crashtest::run_crashing(probe.command("main-null"), crashtest::probe_environment("2021-03-03 09:05:01"));
    // Both 09:05:01 and 09:05:45 are cut to 09-05. A different mode and a new process give the
    // second crash a thread id of its own.
    CrashRun second =
        crashtest::run_crashing(probe.command("worker-null"), crashtest::probe_environment("2021-03-03 09:05:45"));
    EXPECT_TRUE(first.ended_by(SIGSEGV));
    EXPECT_TRUE(second.ended_by(SIGSEGV));
    ASSERT_EQ(probe.dumps(), std::vector<std::string>{kMarch3rdDumpName});
    const std::string report = testsupport::read_file(probe.dump_folder() + "/" + kMarch3rdDumpName);
    // The second run's thread in the single dump shows that the later crash replaced the earlier
    // report.
    EXPECT_NE(report.find("Crashed thread: " + crashing_thread(second) + "\n"), std::string::npos) << report;
}

TEST(CrashOfTheProbe, WritesNoDumpWithoutTheLibraryAndStillEndsWithItsSignal)
{
    InstalledProbe probe(false);
    // The probe alone can be laid out in every build, so not being ready is a failure here and no
    // reason to skip.
    ASSERT_TRUE(probe.ready());
    CrashRun run = crashtest::run_crashing(probe.command("worker-null"), crashtest::probe_environment(kMarch3rd));
    EXPECT_FALSE(crashing_thread(run).empty());
    EXPECT_TRUE(run.ended_by(SIGSEGV));
    // A folder that was never created also counts as empty, since dumps() ignores the error.
    EXPECT_TRUE(probe.dumps().empty());
}

// faketime's library names a semaphore and shared memory after the probe's
// process id and removes them only on a normal exit; whatever later gets
// that id and runs under the faketime wrapper fails on what a crash left.
TEST(CrashOfTheProbe, LeavesNothingOfFaketimeBehind)
{
    InstalledProbe probe(false);
    ASSERT_TRUE(probe.ready());
    CrashRun run = crashtest::run_crashing(probe.command("main-null"), crashtest::probe_environment(kMarch3rd));
    // Fatal, because after a normal exit the library would have tidied up itself and the checks
    // below would prove nothing.
    ASSERT_TRUE(run.ended_by(SIGSEGV));
    const std::string id = std::to_string(run.pid);
    // Without O_CREAT this opens only a semaphore that exists, so a failure means that none was
    // left. The shared memory below is probed the same way.
    sem_t* semaphore = ::sem_open(("/faketime_sem_" + id).c_str(), 0);
    EXPECT_EQ(semaphore, SEM_FAILED) << "/faketime_sem_" << id;
    if (semaphore != SEM_FAILED)
        ::sem_close(semaphore);
    const int memory = ::shm_open(("/faketime_shm_" + id).c_str(), O_RDONLY, 0);
    EXPECT_LT(memory, 0) << "/faketime_shm_" << id;
    if (memory >= 0)
        ::close(memory);
}

} // namespace
