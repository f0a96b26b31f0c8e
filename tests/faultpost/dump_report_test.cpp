// The crash report written by libFaultPost.so for a real crash of a real
// process: a probe program crashes on a worker thread and has the library,
// opened with dlopen as the tool opens it, write the report.
#include "child_process.h"
#include "faultpost/fault_post.h"
#include "temp_dir.h"

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

// What one run of the probe left behind. A string stays empty when its line was not printed, and
// status stays empty when the probe could not be started or its end was not seen, so the tests
// check for that before they use a value.
struct CrashRun {
    std::string main_thread;
    std::string crashed_thread;
    std::string written;
    std::string errors;  // what reached the probe's standard error
    std::optional<int> status;
};

// The search is tied to position 0, so the name must open the line: "written=1" with the name
// "written" gives "1". A line with another name gives an empty string, the same as a line with
// nothing after the equals sign.
std::string value_after(const std::string& line, const std::string& name)
{
    return line.rfind(name + "=", 0) == 0 ? line.substr(name.size() + 1) : std::string();
}

// Runs the probe until it ends; the report goes to `report_path`.
CrashRun crash_the_probe(const std::string& report_path)
{
    // The probe's standard error goes to a file of its own, so that it cannot mix with the result
    // lines on standard output and can be compared as a whole afterwards.
    testsupport::TempDir errors;
    ChildProcess::Options options;
    options.capture_stdout = true;
    options.stderr_path = errors.file("stderr");
    // Sanitizer builds: the probe's own SIGSEGV handler, not the runtime's.
    options.env_overrides = {"ASAN_OPTIONS=handle_segv=0:detect_leaks=0"};
    // The probe insists on exactly these two arguments. A wrong count, a library that does not
    // open or a missing symbol makes it exit with 2, 3 or 4, which the tests then see as a status
    // that is not a signal.
    auto probe = ChildProcess::start({FAULTPOST_CRASH_PROBE, FAULTPOST_LIBRARY, report_path}, options);
    CrashRun run;
    if (!probe)
        return run;
    // Each line is tried against all three names, so the order of the lines does not matter. The
    // 60 s exceed the 45 s that a later test allows the library for a helper that hangs, so a late
    // "written" line is still picked up.
    while (auto line = probe->read_line(60s)) {
        if (auto v = value_after(*line, "main_thread"); !v.empty())
            run.main_thread = v;
        if (auto v = value_after(*line, "crashed_thread"); !v.empty())
            run.crashed_thread = v;
        if (auto v = value_after(*line, "written"); !v.empty())
            run.written = v;
    }
    // Collected after the output has been read, since the "written" line comes from the signal
    // handler, before the process dies. The value is a raw wait status, to be taken apart with
    // WIFSIGNALED and WTERMSIG.
    run.status = probe->wait(30s);
    run.errors = testsupport::read_file(options.stderr_path);
    return run;
}

// The part of the report about one thread: from its heading to the next.
std::string thread_section(const std::string& report, const std::string& thread_id)
{
    // The newline in front ties the heading to the start of a line, and the space behind the
    // number keeps thread 12 from matching "Thread 123 ".
    const std::string heading = "\nThread " + thread_id + " ";
    auto start = report.find(heading);
    if (start == std::string::npos)
        return {};
    // A blank line closes a section, and a last section without one runs to the end of the report.
    // The result leaves out the newline before the heading: with start at 10 and end at 50 it
    // holds positions 11 to 49.
    auto end = report.find("\n\n", start + 1);
    return report.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// One crash serves all tests of this fixture, because a run costs a whole process and its report.
// The tests only read the shared results, so they can run in any order or alone.
class CrashReportOfAWorkerThreadCrash : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the probe needs the folder for its report, and the report can be read
        // only after crash_the_probe has waited for the process to end.
        folder_ = new testsupport::TempDir;
        run_ = new CrashRun(crash_the_probe(folder_->file("crash.dmp")));
        report_ = new std::string(testsupport::read_file(folder_->file("crash.dmp")));
    }
    static void TearDownTestSuite()
    {
        delete report_;
        delete run_;
        delete folder_;
    }

    static testsupport::TempDir* folder_;
    static CrashRun* run_;
    static std::string* report_;
};

testsupport::TempDir* CrashReportOfAWorkerThreadCrash::folder_ = nullptr;
CrashRun* CrashReportOfAWorkerThreadCrash::run_ = nullptr;
std::string* CrashReportOfAWorkerThreadCrash::report_ = nullptr;

// The handler reports success first, puts back the default action and returns. The faulting store
// then runs again and kills the process, so both the "1" and a death by SIGSEGV are expected. A
// clean exit would mean that the handler had hidden the crash.
TEST_F(CrashReportOfAWorkerThreadCrash, IsWrittenAndTheProcessThenEndsWithItsSignal)
{
    EXPECT_EQ(run_->written, "1");
    ASSERT_TRUE(run_->status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*run_->status));
    EXPECT_EQ(WTERMSIG(*run_->status), SIGSEGV);
    EXPECT_FALSE(report_->empty());
    struct stat status {};
    ASSERT_EQ(stat(folder_->file("crash.dmp").c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the report is for its owner's eyes only";
}

// The expected numbers follow from the probe: it writes to address 0x40, in a page that is not
// mapped, which Linux reports as SEGV_MAPERR. The report pads the address to 16 hex digits.
TEST_F(CrashReportOfAWorkerThreadCrash, NamesTheSignalAndTheFaultAddress)
{
    EXPECT_NE(report_->find("Signal: 11 (SIGSEGV, Segmentation fault), code 1 (SEGV_MAPERR)"), std::string::npos)
        << *report_;
    EXPECT_NE(report_->find("Fault address: 0x0000000000000040"), std::string::npos) << *report_;
    EXPECT_NE(report_->find("Fault location: "), std::string::npos) << *report_;
    EXPECT_NE(report_->find("worker_thread_writes_to_an_unmapped_address"), report_->find("Fault location: "))
        << *report_;
}

TEST_F(CrashReportOfAWorkerThreadCrash, NamesTheCrashedThreadFirstAndMarkedWithItsFunction)
{
    ASSERT_FALSE(run_->crashed_thread.empty());
    EXPECT_NE(report_->find("Crashed thread: " + run_->crashed_thread + "\n"), std::string::npos);
    const std::string crashed = thread_section(*report_, run_->crashed_thread);
    ASSERT_FALSE(crashed.empty()) << *report_;
    EXPECT_NE(crashed.find("(crashed)"), std::string::npos) << crashed;
    const auto fault_frame = crashed.find("worker_thread_writes_to_an_unmapped_address");
    EXPECT_NE(fault_frame, std::string::npos) << crashed;
    // The marker has to be the last text on the line of the faulting function. It is 12 characters
    // long, so with the line's end at position 80 it must begin at 68. As find returns the first
    // marker, one on an earlier frame fails the check too.
    EXPECT_EQ(crashed.find("<- the fault"), crashed.find('\n', fault_frame) - std::string("<- the fault").size())
        << crashed;
    // Position in the report stands for order. If the main thread's section were missing, the
    // search would be for an empty string, which is found at 0, and the comparison would fail as
    // well.
    EXPECT_LT(report_->find(crashed), report_->find(thread_section(*report_, run_->main_thread)));
}

// The probe prints its process id as the main thread's id, since on Linux the two are equal. This
// thread did nothing wrong, so its section must exist without the crash mark and show the function
// that was blocked in join.
TEST_F(CrashReportOfAWorkerThreadCrash, NamesTheWaitingMainThreadWithItsFunction)
{
    ASSERT_FALSE(run_->main_thread.empty());
    const std::string waiting = thread_section(*report_, run_->main_thread);
    ASSERT_FALSE(waiting.empty()) << *report_;
    EXPECT_EQ(waiting.find("(crashed)"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("main_thread_waits_for_the_worker"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("main"), std::string::npos) << waiting;
}

TEST_F(CrashReportOfAWorkerThreadCrash, HoldsTheRegistersAtTheFaultAndTheMemoryMap)
{
    // The position of the heading is the starting point of the register searches, so a "rip 0x"
    // earlier in the report would not count. The memory map below is checked in the same way.
    auto registers = report_->find("Registers at the fault:\n");
    ASSERT_NE(registers, std::string::npos) << *report_;
#if defined(__x86_64__)
    EXPECT_NE(report_->find("rip 0x", registers), std::string::npos) << *report_;
    EXPECT_NE(report_->find("rsp 0x", registers), std::string::npos) << *report_;
#endif
    auto map = report_->find("Memory map:\n");
    ASSERT_NE(map, std::string::npos) << *report_;
    EXPECT_NE(report_->find("faultpost_crash_probe", map), std::string::npos);
    EXPECT_NE(report_->find("[stack]", map), std::string::npos);
}

// The file type at `path` (0 when there is nothing).
mode_t file_type(const std::string& path)
{
    struct stat status {};
    // lstat looks at a link itself instead of its target, and the mask drops the permissions.
    // Comparing the value before and after therefore shows a changed kind of file as well as one
    // that appeared or vanished.
    return lstat(path.c_str(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

// Each path goes through a full crash of its own, because a refusal inside a signal handler must
// neither hang nor keep the process from ending.
TEST(CrashReportOfAnUnwritablePath, IsRefusedAtOnceAndQuietlyLeavingWhatIsThereAndTheProcessStillEndsWithItsSignal)
{
    testsupport::TempDir folder;
    // Opening a pipe for writing normally blocks until someone reads it, and nobody does here. A
    // library that simply opened the path would be stuck in the handler.
    const std::string fifo = folder.file("a-pipe.dmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {
        folder.file("missing-folder/crash.dmp"),  // a folder that does not exist
        folder.path(),                            // a folder, not a file
        fifo,                                     // not a regular file: nothing reads it
        folder.file("a-pipe.dmp/crash.dmp"),      // below something that is not a folder
    };
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        const mode_t type_before = file_type(path);
        auto started = std::chrono::steady_clock::now();
        CrashRun run = crash_the_probe(path);
        EXPECT_EQ(run.written, "0");
        ASSERT_TRUE(run.status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGSEGV);
        // The limit lies below the 25 s that the library waits at least for a hanging helper, so a
        // refusal that came about by running into that time limit fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        EXPECT_EQ(file_type(path), type_before);
        EXPECT_EQ(run.errors, "") << "the crashed program's user sees none of it";
    }
    // No temporary file stays behind either.
    EXPECT_EQ(testsupport::run_command({"sh", "-c", "test $(ls -A \"$0\" | wc -l) -eq 1", folder.path()}), 0);
}

TEST(CrashReportRequest, IsRefusedForANullPathOrAnotherProcess)
{
    void* library = dlopen(FAULTPOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create_dump_report = reinterpret_cast<CreateDumpReportFunction>(dlsym(library, kCreateDumpReportSymbol));
    ASSERT_NE(create_dump_report, nullptr);
    testsupport::TempDir folder;
    // Only the signal number is filled in. The requests below are refused for their path or
    // process id, each of which is wrong in one way while the rest stays valid.
    FaultPointers no_signal;
    no_signal.signal_number = SIGABRT;
    const auto self = static_cast<std::uint32_t>(getpid());
    const auto thread = static_cast<std::uint32_t>(gettid());
    EXPECT_FALSE(create_dump_report(nullptr, self, thread, &no_signal, nullptr));
    EXPECT_FALSE(create_dump_report(nullptr, self, thread, &no_signal, ""));
    EXPECT_FALSE(create_dump_report(nullptr, self + 1, thread, &no_signal, folder.file("other.dmp").c_str()));
    EXPECT_TRUE(testsupport::read_file(folder.file("other.dmp")).empty());
    dlclose(library);
}

// The library looks for its helper program in its own folder. A copy alone in a fresh folder has
// none, and must refuse without leaving even an empty report.
TEST(CrashReportRequest, IsRefusedWhenTheHelperIsNotBesideTheLibrary)
{
    testsupport::TempDir folder;
    const std::string lonely_library = folder.file("libFaultPost.so");
    ASSERT_EQ(testsupport::run_command({"cp", FAULTPOST_LIBRARY, lonely_library}), 0);
    void* library = dlopen(lonely_library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create_dump_report = reinterpret_cast<CreateDumpReportFunction>(dlsym(library, kCreateDumpReportSymbol));
    ASSERT_NE(create_dump_report, nullptr);
    FaultPointers no_signal;
    no_signal.signal_number = SIGABRT;
    const std::string path = folder.file("crash.dmp");
    EXPECT_FALSE(create_dump_report(nullptr, static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(gettid()),
                                    &no_signal, path.c_str()));
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    dlclose(library);
}

TEST(CrashReportRequest, GivesUpOnAHelperThatNeverEndsAndEndsIt)
{
    // A helper that hangs (as one stuck on a process it cannot read would).
    testsupport::TempDir folder;
    const std::string library_copy = folder.file("libFaultPost.so");
    ASSERT_EQ(testsupport::run_command({"cp", FAULTPOST_LIBRARY, library_copy}), 0);
    const std::string helper = folder.file("faultpost-dump");
    // The shell writes its own process id and then turns into sleep through exec, which keeps that
    // id. The file thus names the very process that hangs, not a parent of it.
    ASSERT_TRUE(testsupport::write_file(helper, "#!/bin/sh\necho $$ > \"" + folder.file("helper.pid") +
                                                    "\"\nexec sleep 600\n"));
    ASSERT_EQ(chmod(helper.c_str(), 0700), 0);
    void* library = dlopen(library_copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create_dump_report = reinterpret_cast<CreateDumpReportFunction>(dlsym(library, kCreateDumpReportSymbol));
    FaultPointers no_signal;
    no_signal.signal_number = SIGABRT;

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(create_dump_report(nullptr, static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(gettid()),
                                    &no_signal, folder.file("crash.dmp").c_str()));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the library gave the helper its time, the upper one that it did
    // not wait for the 600 s of the sleep.
    EXPECT_GE(waited, 25s);
    EXPECT_LT(waited, 45s);
    const std::string helper_pid = testsupport::read_file(folder.file("helper.pid"));
    ASSERT_FALSE(helper_pid.empty());
    // Signal 0 delivers nothing and just asks whether the process exists. A killed child that
    // nobody has waited for still exists as a zombie, so this also demands that the library
    // collected it.
    EXPECT_NE(kill(std::stoi(helper_pid), 0), 0) << "the helper still runs";
    dlclose(library);
}

TEST(CrashReportRequest, WithoutASignalStillDescribesEveryThread)
{
    // As for a call to std::terminate: no signal details, no register state.
    void* library = dlopen(FAULTPOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create_dump_report = reinterpret_cast<CreateDumpReportFunction>(dlsym(library, kCreateDumpReportSymbol));
    testsupport::TempDir folder;
    FaultPointers no_signal;
    no_signal.signal_number = SIGABRT;
    const std::string path = folder.file("abort.dmp");
    ASSERT_TRUE(create_dump_report(nullptr, static_cast<std::uint32_t>(getpid()), static_cast<std::uint32_t>(gettid()),
                                   &no_signal, path.c_str()));
    const std::string report = testsupport::read_file(path);
    EXPECT_NE(report.find("Signal: 6 (SIGABRT"), std::string::npos) << report;
    EXPECT_NE(report.find("Fault address: (none)"), std::string::npos) << report;
    EXPECT_NE(report.find("(no register state: the crash was not a signal)"), std::string::npos) << report;
    // The request named the calling thread, so this thread carries the crash mark although nothing
    // faulted. It was inside the library while the report was made, which is why CreateDumpReport
    // is on its stack.
    const std::string own = thread_section(report, std::to_string(gettid()));
    EXPECT_NE(own.find("(crashed)"), std::string::npos) << report;
    EXPECT_NE(own.find("CreateDumpReport"), std::string::npos) << report;
    dlclose(library);
}

} // namespace
