#include "platform/files.h"
#include "platform/process/child_process.h"
#include "platform/process/secret_pipe.h"
#include "platform/process/spawn.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the relay stand-in recorded about its start.
struct StartRecord {
    // Begins with the program path, as argv does.
    std::vector<std::string> arguments;
    std::optional<std::string> fd3;  // none: descriptor 3 was not open
    // Open descriptor numbers, each followed by a space: "0 1 2 " for the three standard streams.
    std::string descriptors;
};

std::wstring wide(const std::string& native)
{
    return platform::path_from_native(native);
}

// Also true for a zombie, so false after a child has ended means that it was reaped.
bool process_exists(pid_t pid)
{
    return fs::exists("/proc/" + std::to_string(pid));
}

// Gives the state letter from /proc, such as 'T' for stopped or 'Z' for zombie, and '?' when the
// process is gone.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself hold spaces and parentheses, so the
    // last ')' is the one that closes it. In "42 (a) b) S 1" that is index 8, and the state is two
    // further on, at 10.
    size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Starts copies of the stand-in from a folder of the test's own and reads
// what they recorded.
class ChildProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Records are written beside the program, so a copy in a fresh folder keeps those of other
        // tests out.
        program_ = folder_.file("relay");
        fs::copy_file(RELAY_STANDIN_PATH, program_);
    }

    void TearDown() override
    {
        // Covers only what start() noted; a test that calls spawn_program directly must check its
        // children itself.
        for (pid_t pid : started_)
            EXPECT_FALSE(process_exists(pid)) << "process " << pid << " left behind";
    }

    platform::ChildProcess start(std::vector<std::string> arguments, const char* mode,
                                 std::vector<platform::PassedFd> passed = {})
    {
        ::setenv("QU_STANDIN_MODE", mode, 1);
        // The program path is both the file to run and the first argument; the caller's arguments
        // follow it.
        platform::SpawnRequest request{wide(program_), {wide(program_)}, std::move(passed)};
        for (const std::string& argument : arguments)
            request.arguments.push_back(wide(argument));
        platform::ChildProcess child = platform::spawn_program(request);
        if (child)
            started_.push_back(child.pid());
        return child;
    }

    // Polls for up to 5 seconds (500 times 10 ms) and gives nothing if no record appears. It reads
    // as soon as the name exists, so a record has to be complete by then.
    std::optional<StartRecord> record_of(pid_t pid)
    {
        std::string path = program_ + "." + std::to_string(pid) + ".record";
        for (int i = 0; i < 500 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(10ms);
        if (!fs::exists(path))
            return std::nullopt;
        std::string bytes = testsupport::read_file(path);
        std::vector<std::string> fields;
        size_t start = 0;
        // Every field ends with a NUL, so empty arguments survive as empty fields; bytes after the
        // last NUL are ignored.
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            fields.push_back(bytes.substr(start, end - start));
        StartRecord record;
        for (size_t i = 0; i < fields.size(); ++i) {
            // Fields come as a tag and its value. Stepping over the value keeps an argument whose
            // text is "fd3" from being taken for a tag.
            if (fields[i] == "arg" && i + 1 < fields.size())
                record.arguments.push_back(fields[++i]);
            else if (fields[i] == "fd3" && i + 1 < fields.size())
                record.fd3 = fields[++i];
            else if (fields[i] == "fds" && i + 1 < fields.size())
                record.descriptors = fields[++i];
        }
        return record;
    }

    testsupport::TempDir folder_;
    std::string program_;
    std::vector<pid_t> started_;
};

TEST_F(ChildProcessTest, EachArgumentReachesTheChildAsOneArgumentAndNothingIsRunByAShell)
{
    std::string marker = folder_.file("ran");
    std::vector<std::string> arguments = {"plain",          "two words", "\"quoted text\"", "",
                                          "$(touch " + marker + ")", "a;b|c&&d", "*",  "-w",
                                          "tab\there",      "quote\"inside"};
    platform::ChildProcess child = start(arguments, "exit");
    ASSERT_TRUE(child);
    auto record = record_of(child.pid());
    ASSERT_TRUE(record);
    // The child also reports its own path as argument zero, so the expected list needs it in
    // front.
    arguments.insert(arguments.begin(), program_);
    EXPECT_EQ(record->arguments, arguments);
    EXPECT_TRUE(child.wait_for_exit(5s));
    // A shell would have run the $(touch ...) argument and made this file. The check comes after
    // the child's exit, when it can no longer appear.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ChildProcessTest, TheChildInheritsNoDescriptorOfOursExceptThePassedOnes)
{
    // A descriptor without close-on-exec, as a careless library would leave.
    platform::UniqueFd leaky(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaky);
    // If the descriptor were close-on-exec it would vanish in the child anyway, and the test would
    // prove nothing.
    ASSERT_EQ(::fcntl(leaky.get(), F_GETFD) & FD_CLOEXEC, 0);

    platform::ChildProcess plain = start({}, "exit");
    ASSERT_TRUE(plain);
    auto record = record_of(plain.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->descriptors, "0 1 2 ");
    EXPECT_FALSE(record->fd3);
    EXPECT_TRUE(plain.wait_for_exit(5s));

    platform::UniqueFd secret = platform::secret_pipe("pa ss\"word");
    ASSERT_TRUE(secret);
    // Each pair is our descriptor and the number it gets in the child.
    platform::ChildProcess with_secret = start({}, "exit", {{secret.get(), 3}});
    ASSERT_TRUE(with_secret);
    record = record_of(with_secret.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->descriptors, "0 1 2 3 ");
    EXPECT_EQ(record->fd3, "pa ss\"word");
    EXPECT_TRUE(with_secret.wait_for_exit(5s));
}

TEST_F(ChildProcessTest, ADescriptorThatAlreadyHasItsChildNumberIsPassedToo)
{
    platform::UniqueFd secret = platform::secret_pipe("s3cret");
    ASSERT_TRUE(secret);
    // Put the pipe at descriptor 3 of ours, the number it gets in the child.
    platform::UniqueFd at_three;
    // dup3 fails when both numbers are equal, so a pipe that already sits at 3 is used as it is.
    if (secret.get() != 3) {
        ::close(3);
        // Close-on-exec matters here: dup2 of a descriptor onto itself does nothing and leaves
        // that flag set, so a spawner relying on dup2 alone would lose the descriptor at exec.
        ASSERT_EQ(::dup3(secret.get(), 3, O_CLOEXEC), 3);
        at_three.reset(3);
    }
    platform::ChildProcess child = start({}, "exit", {{3, 3}});
    ASSERT_TRUE(child);
    auto record = record_of(child.pid());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fd3, "s3cret");
    EXPECT_TRUE(child.wait_for_exit(5s));
}

TEST_F(ChildProcessTest, RequestsThatCannotStartGiveAnEmptyObject)
{
    struct Case {
        const char* what;
        platform::SpawnRequest request;
    };
    // A program of that name in the current folder must not be found by it.
    ASSERT_EQ(::chdir(folder_.path().c_str()), 0);
    // Each request has one thing wrong. The descriptor cases are separate: {0, 4} offers a usable
    // descriptor under a refused number, {-1, 3} the accepted number with nothing behind it.
    std::vector<Case> cases = {
        {"bare name", {L"relay", {L"relay"}, {}}},
        {"relative path", {L"./relay", {L"./relay"}, {}}},
        {"missing program", {wide(folder_.file("missing")), {L"missing"}, {}}},
        {"folder", {wide(folder_.path()), {L"x"}, {}}},
        {"no argument vector", {wide(program_), {}, {}}},
        {"descriptor number not 3", {wide(program_), {wide(program_)}, {{0, 4}}}},
        {"closed descriptor", {wide(program_), {wide(program_)}, {{-1, 3}}}},
    };
    ::setenv("QU_STANDIN_MODE", "exit", 1);
    for (const Case& c : cases) {
        platform::ChildProcess child = platform::spawn_program(c.request);
        EXPECT_FALSE(child) << c.what;
        EXPECT_EQ(child.pid(), 0) << c.what;
    }
    // The folder must hold at least the program itself, or the loop below would pass without
    // looking at anything.
    EXPECT_TRUE(fs::directory_iterator(folder_.path()) != fs::directory_iterator());
    // The program's name has no extension, while a record ends in ".record", so any extension
    // shows that a copy ran.
    for (const auto& entry : fs::directory_iterator(folder_.path()))
        EXPECT_EQ(entry.path().extension(), "") << "something ran: " << entry.path();
}

TEST_F(ChildProcessTest, WaitingEndsWhenTheChildEndsAndReapsIt)
{
    platform::ChildProcess child = start({}, "exit");
    ASSERT_TRUE(child);
    pid_t pid = child.pid();
    EXPECT_TRUE(child.wait_for_exit(5s));
    EXPECT_FALSE(child);
    EXPECT_EQ(child.pid(), 0);
    // Being gone from /proc shows that the wait also reaped the child and did not just notice its
    // end.
    EXPECT_FALSE(process_exists(pid));
    // A second wait on the empty object answers at once.
    EXPECT_FALSE(child.wait_for_exit(5s));
}

TEST_F(ChildProcessTest, WaitingForAChildThatRunsOnTimesOutThenKillReapsIt)
{
    platform::ChildProcess child = start({}, "silent");
    ASSERT_TRUE(child);
    pid_t pid = child.pid();
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.wait_for_exit(200ms));
    auto waited = std::chrono::steady_clock::now() - before;
    // The lower bound catches a wait that gives up early; the upper one is loose so that a busy
    // machine does not fail the test.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2s);
    // A timeout leaves the object in charge of the child, so it can still be killed.
    EXPECT_TRUE(child);
    EXPECT_TRUE(process_exists(pid));

    child.kill();
    EXPECT_FALSE(child);
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(ChildProcessTest, AStoppedChildIsKilledAndReaped)
{
    platform::ChildProcess child = start({}, "silent");
    ASSERT_TRUE(child);
    pid_t pid = child.pid();
    ASSERT_TRUE(record_of(pid));
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // The signal may take effect after ::kill returns, so the state is polled for up to a second.
    for (int i = 0; i < 200 && process_state(pid) != 'T'; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(process_state(pid), 'T');
    EXPECT_FALSE(child.wait_for_exit(50ms));
    // A stopped process keeps signals such as SIGTERM pending until it is continued; SIGKILL ends
    // it even while stopped.
    child.kill();
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(ChildProcessTest, AChildWhoseObjectIsDroppedRunsOnAndIsReapedOnceItEnds)
{
    pid_t pid;
    {
        platform::ChildProcess child = start({}, "silent");
        ASSERT_TRUE(child);
        pid = child.pid();
        // Waiting for the record makes sure the child is really running before its object goes.
        ASSERT_TRUE(record_of(pid));
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(process_exists(pid));
    // A killed but unreaped child would still have a /proc entry, so existence alone does not show
    // that it runs on.
    EXPECT_NE(process_state(pid), 'Z');

    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    for (int i = 0; i < 200 && process_state(pid) != 'Z'; ++i)
        std::this_thread::sleep_for(5ms);
    // With the object gone nobody has waited for the child, so it stays a zombie until the call
    // below collects it.
    EXPECT_EQ(process_state(pid), 'Z');
    platform::reap_abandoned_children();
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(ChildProcessTest, MovingAChildKeepsThePowerToStopIt)
{
    platform::ChildProcess first = start({}, "silent");
    ASSERT_TRUE(first);
    pid_t pid = first.pid();
    platform::ChildProcess second = std::move(first);
    // The moved-from object is empty, so one object at a time answers for the process.
    EXPECT_FALSE(first);
    EXPECT_EQ(second.pid(), pid);
    second.kill();
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(ChildProcessTest, ChildrenDroppedOnSeveralThreadsAtOnceAreAllReaped)
{
    ::setenv("QU_STANDIN_MODE", "exit", 1);
    // Sized before any thread starts: each thread appends to its own inner vector, so no lock is
    // needed and no element moves.
    std::vector<std::vector<pid_t>> pids(4);
    std::vector<std::thread> threads;
    for (auto& mine : pids) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                // start() is avoided here because it changes the environment and the shared
                // started_ list, neither of which is fit for several threads at once.
                platform::ChildProcess child = platform::spawn_program({wide(program_), {wide(program_)}, {}});
                if (child)
                    mine.push_back(child.pid());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (auto& mine : pids) {
        EXPECT_EQ(mine.size(), 5u);
        for (pid_t pid : mine) {
            // Waits up to 2 seconds per child for it to become a zombie or be gone already; both
            // are fine before the final reaping.
            for (int i = 0; i < 400 && process_state(pid) != 'Z' && process_exists(pid); ++i)
                std::this_thread::sleep_for(5ms);
        }
    }
    platform::reap_abandoned_children();
    for (auto& mine : pids) {
        for (pid_t pid : mine)
            EXPECT_FALSE(process_exists(pid)) << pid;
    }
}

TEST(SecretPipe, HoldsTheBytesForOneReaderAndRefusesWhatCouldBlock)
{
    platform::UniqueFd pipe = platform::secret_pipe("s3cret");
    ASSERT_TRUE(pipe);
    EXPECT_NE(::fcntl(pipe.get(), F_GETFD) & FD_CLOEXEC, 0);
    char buffer[16];
    ASSERT_EQ(::read(pipe.get(), buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "s3cret");
    // Zero means end of file. If a write end were still open, this read would block and the child
    // would never see the end of the secret.
    EXPECT_EQ(::read(pipe.get(), buffer, sizeof buffer), 0) << "the write end must be closed";

    // PIPE_BUF bytes, 4096 on Linux, are still accepted and one more is refused.
    EXPECT_TRUE(platform::secret_pipe(std::string(PIPE_BUF, 'x')));
    EXPECT_FALSE(platform::secret_pipe(std::string(PIPE_BUF + 1, 'x')));
}

} // namespace
