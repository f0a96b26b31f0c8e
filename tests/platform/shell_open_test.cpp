// Starting an open file as the desktop's "open": native programs directly,
// anything else through the real xdg-open, which a test-local desktop
// configuration points at the open recorder.
#include "platform/files.h"
#include "platform/shell_open.h"

#include "desktop_stage.h"
#include "subreaper.h"
#include "pe_fixture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A limit, not a delay: it bounds how long a test waits for a record or for the started processes
// to end, so a slow machine costs time before it costs a failure.
constexpr auto kStartTimeout = 20s;

// Makes a runnable copy of the open recorder. Bytes added after the end of an ELF image do not
// stop it from loading, so `tail` can make a copy's contents distinct while it still runs.
std::string make_program(const testsupport::TempDir& dir, const std::string& name, const std::string& tail = "")
{
    const std::string path = dir.file(name);
    testsupport::write_file(path, testsupport::read_file(OPEN_RECORDER_PATH) + tail);
    ::chmod(path.c_str(), 0755);
    return path;
}

// Replaces the file at `path` the way an attacker would: a new file
// renamed over it, so the old one lives on only through open descriptors.
void swap_in(const std::string& path, const std::string& contents)
{
    // Written under a second name in the same directory, so the rename stays within one
    // filesystem. Writing to `path` itself would change the file that an already open descriptor
    // refers to, and the tests could no longer tell old from new.
    const std::string other = path + ".new";
    ASSERT_TRUE(testsupport::write_file(other, contents));
    ::chmod(other.c_str(), 0755);
    // A failed ASSERT here leaves only this helper; the calling test is marked as failed but
    // carries on.
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
}

TEST(OpenFileToStart, OpensOnlyRegularFilesAndNeverThroughALink)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("installer.exe");
    testsupport::write_file(file, "MZ");
    // The link points at the regular file that is accepted below, so its refusal can only come
    // from being a link.
    const std::string link = dir.file("link.exe");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string fifo = dir.file("fifo.exe");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here: a
    // plain blocking open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    EXPECT_TRUE(platform::open_file_to_start(platform::path_from_native(file)));
    EXPECT_FALSE(platform::open_file_to_start(platform::path_from_native(dir.file("missing.exe"))));
    EXPECT_FALSE(platform::open_file_to_start(platform::path_from_native(link)));
    EXPECT_FALSE(platform::open_file_to_start(platform::path_from_native(dir.path())));
    EXPECT_FALSE(platform::open_file_to_start(platform::path_from_native(fifo))) << "and does not wait for a writer";
}

TEST(ShellOpen, NativeProgramRunsDirectlyWithoutArguments)
{
    testsupport::TempDir dir;
    sigtest::DesktopStage stage(dir, OPEN_RECORDER_PATH);
    const std::string program = make_program(dir, "installer");
    platform::UniqueFd fd = platform::open_file_to_start(platform::path_from_native(program));
    ASSERT_TRUE(fd);

    ASSERT_TRUE(platform::shell_open(fd.get()));
    auto record = stage.wait_for_record(kStartTimeout);
    ASSERT_TRUE(record);
    // The record is compared with the program's whole contents, which ties it to this file. The
    // empty argument string then shows that no path or descriptor name was handed over, as it
    // would be on the way through the opener.
    EXPECT_EQ(*record, testsupport::read_file(program));
    EXPECT_EQ(stage.recorded_args(), "");
}

TEST(ShellOpen, NativeProgramSwappedAfterOpeningDoesNotRun)
{
    testsupport::TempDir dir;
    sigtest::DesktopStage stage(dir, OPEN_RECORDER_PATH);
    const std::string program = make_program(dir, "installer");
    const std::string original = testsupport::read_file(program);
    platform::UniqueFd fd = platform::open_file_to_start(platform::path_from_native(program));
    ASSERT_TRUE(fd);
    // The replacement is the same program with text appended, so it would run and leave a record
    // just as well. Only the recorded bytes tell which of the two was started.
    swap_in(program, original + "swapped in after the check");

    ASSERT_TRUE(platform::shell_open(fd.get()));
    auto record = stage.wait_for_record(kStartTimeout);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, original);
}

TEST(ShellOpen, WindowsProgramGoesToTheDesktopOpener)
{
    testsupport::TempDir dir;
    sigtest::DesktopStage stage(dir, OPEN_RECORDER_PATH);
    const std::string installer = dir.file("QXSW_INST.exe");
    ASSERT_TRUE(sigtest::write_bytes(installer, sigtest::make_pe_image(false)));
    platform::UniqueFd fd = platform::open_file_to_start(platform::path_from_native(installer));
    ASSERT_TRUE(fd);

    ASSERT_TRUE(platform::shell_open(fd.get()));
    auto record = stage.wait_for_record(kStartTimeout);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, testsupport::read_file(installer));
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // "begins with". The opener was given a descriptor path, not the installer's name.
    EXPECT_EQ(stage.recorded_args().rfind("/proc/self/fd/", 0), 0u) << stage.recorded_args();
}

// The opener only learns the file's type from the name behind the
// descriptor; once the name holds another file, it either opens the
// checked file or nothing, never the file now at the path.
TEST(ShellOpen, FileSwappedBeforeTheOpenerReadsItIsNotWhatOpens)
{
    testsupport::TempDir dir;
    sigtest::DesktopStage stage(dir, OPEN_RECORDER_PATH);
    const std::string installer = dir.file("QXSW_INST.exe");
    ASSERT_TRUE(sigtest::write_bytes(installer, sigtest::make_pe_image(false)));
    const std::string original = testsupport::read_file(installer);
    platform::UniqueFd fd = platform::open_file_to_start(platform::path_from_native(installer));
    ASSERT_TRUE(fd);
    // The two images are built with different flag values because the comparison at the end needs
    // contents that differ.
    std::vector<uint8_t> other = sigtest::make_pe_image(true);
    swap_in(installer, std::string(other.begin(), other.end()));

    // Has to exist before the launch so that it can collect the processes the launch leaves
    // behind.
    sigtest::Subreaper reaper;
    ASSERT_TRUE(platform::shell_open(fd.get()));
    ASSERT_TRUE(reaper.reap_all(kStartTimeout));
    // All started processes have ended by now, so no record can still be on its way and a wait of
    // 0 ms is enough. Having no record is accepted too: the opener may have opened nothing.
    if (auto record = stage.wait_for_record(0ms)) {
        EXPECT_EQ(*record, original);
    }
}

TEST(ShellOpen, LeavesNoChildOfTheCallerBehind)
{
    testsupport::TempDir dir;
    sigtest::DesktopStage stage(dir, OPEN_RECORDER_PATH);
    const std::string program = make_program(dir, "installer");
    platform::UniqueFd fd = platform::open_file_to_start(platform::path_from_native(program));
    ASSERT_TRUE(fd);
    ASSERT_TRUE(platform::shell_open(fd.get()));
    // Waiting for the record first makes sure the program really started; otherwise finding no
    // children below would prove little.
    ASSERT_TRUE(stage.wait_for_record(kStartTimeout));

    // The started program is not ours to reap, and the helper in between
    // has been reaped already.
    errno = 0;
    // With WNOHANG, a child still running would give 0 and an unreaped one its process id. Only a
    // process with no children at all gets -1 with ECHILD.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ShellOpen, RefusesWhatIsNotAnOpenRegularFile)
{
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Both ends are valid open descriptors, so the refusal concerns the kind of file and not a
    // closed number; -1 below covers the case of no descriptor.
    platform::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    EXPECT_FALSE(platform::shell_open(read_end.get()));
    EXPECT_FALSE(platform::shell_open(-1));
}

} // namespace
