// qupdate-demo as a user runs it: the lines it prints, its output going to
// a file (opened as the shell's ">" opens it) or to a pipe, with the tool
// headless or in a window.
#include "child_process.h"
#include "temp_dir.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

// Starts the demo as a child process, collects its standard output and checks the text line by
// line. run_demo gathers the exit status and output into a DemoRun, and lines_of, count_of and
// exit_code turn those into values the tests compare. The limit covers one whole run, reading and
// waiting together. The texts below must match the demo's wording exactly, since they are compared
// as whole lines or as line beginnings.
constexpr auto kDemoLimit = 180s;
const std::string kOpened = "installer opened: ";
const std::string kEnded = "demo: qupdate ended with exit code 0";
const std::string kDone = "demo: done: the installer was downloaded, verified and opened";
const std::string kLogLine = "  log: ";

enum class Output { File, Pipe };

// The status stays empty when the demo could not be started, so a check for exit code 0 fails then
// instead of passing on a default value.
struct DemoRun {
    std::optional<int> status;
    std::string output;
};

// Turns a waitpid status into an exit code. A child ended by a signal gives nullopt, as a missing
// status does, so neither can compare equal to 0.
std::optional<int> exit_code(std::optional<int> status)
{
    if (status && WIFEXITED(*status))
        return WEXITSTATUS(*status);
    return std::nullopt;
}

// A newline at the very end adds no empty last line: "a\nb\n" gives two lines. The tests rely on
// this when they take back() as the demo's last line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Runs the demo to its end within kDemoLimit. For Output::File the output goes to demo.out in dir,
// so a dir must not be shared by two runs whose outputs matter.
DemoRun run_demo(std::vector<std::string> options, Output output, const testsupport::TempDir& dir)
{
    // The program path has to come first, as it becomes the start of the argument vector; the
    // caller's options follow the install folder.
    options.insert(options.begin(), {QU_DEMO_PATH, "--install-dir", QU_INSTALL_DIR});
    ChildProcess::Options settings;
    settings.quiet_stderr = true;
    settings.capture_stdout = output == Output::Pipe;
    if (output == Output::File)
        settings.stdout_path = dir.file("demo.out");
    DemoRun run;
    std::optional<ChildProcess> demo = ChildProcess::start(options, settings);
    if (!demo)
        return run;
    // One deadline serves all the calls below: if reading takes 170 s, the wait gets the remaining
    // 10 s and not a fresh 180 s.
    const auto deadline = std::chrono::steady_clock::now() + kDemoLimit;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    // The pipe is emptied before the wait. A demo that filled an unread pipe would block in its
    // write and never exit.
    if (output == Output::Pipe) {
        while (std::optional<std::string> line = demo->read_line(left()))
            run.output += *line + "\n";
    }
    run.status = demo->wait(left());
    // Read after the wait, because the demo may still be adding lines to the file until it ends.
    if (output == Output::File)
        run.output = testsupport::read_file(dir.file("demo.out"));
    return run;
}

TEST(DemoOutput, NamesTheOpenedInstallerOnceOnALineOfItsOwnBeforeItsLastLines)
{
    struct Case {
        const char* name;
        Output output;
        bool window;
    };
    const Case cases[] = {
        {"headless, to a file", Output::File, false},
        {"headless, to a pipe", Output::Pipe, false},
        {"in a window, to a file", Output::File, true},
        {"in a window, to a pipe", Output::Pipe, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        // Declared outside the if so that the display lives until the end of the case; inside it,
        // the display would be gone before the demo starts.
        std::optional<testsupport::XvfbDisplay> display;
        if (c.window) {
            display.emplace();
            ASSERT_TRUE(display->ok());
        }
        const DemoRun run = run_demo(c.window ? std::vector<std::string>{} : std::vector<std::string>{"--headless"},
                                     c.output, dir);
        EXPECT_EQ(exit_code(run.status), 0) << run.output;
        // Exactly one line names the installer, and nothing else but the
        // support log's lines holds a piece of it.
        EXPECT_EQ(count_of(run.output, kOpened), 1u) << run.output;
        const std::vector<std::string> lines = lines_of(run.output);
        std::string demo_lines;
        // rfind with position 0 tests for a prefix. The support log's lines may name the installer
        // as well, so they are left out of the count below.
        for (const std::string& line : lines)
            if (line.rfind(kLogLine, 0) != 0)
                demo_lines += line + "\n";
        // The opened line itself holds the one ".exe"; a fragment of the path printed anywhere
        // else would make this 2.
        EXPECT_EQ(count_of(demo_lines, ".exe"), 1u) << run.output;
        const auto opened = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& line) { return line.rfind(kOpened, 0) == 0; });
        ASSERT_NE(opened, lines.end()) << run.output;
        // The path must begin right behind the prefix and be absolute: kOpened has 18 characters,
        // so the slash is expected at index 18.
        EXPECT_EQ(opened->find("/", kOpened.size()), kOpened.size()) << *opened;
        EXPECT_TRUE(opened->ends_with("/QXSW_INST.exe")) << *opened;
        // The demo's last lines come after it.
        ASSERT_GE(lines.size(), 3u) << run.output;
        EXPECT_EQ(lines.end()[-2], kEnded) << run.output;
        EXPECT_EQ(lines.back(), kDone) << run.output;
        // With 10 lines, kEnded is at index 8 and kDone at 9, so the opened line must be at index
        // 7 or lower.
        EXPECT_LT(opened - lines.begin(), static_cast<long>(lines.size()) - 2) << run.output;
    }
}

// The support log's path and last lines close every staging's run: how the
// job went, which routes it took, and how the tool ended.
TEST(DemoOutput, EndsWithTheSupportLogsPathAndItsLastLines)
{
    struct Case {
        const char* option;
        std::vector<std::string> in_log;
    };
    // The channel entries stop at the colon after the address, so the port is left open. Naming
    // the channel shows which route was used: "--blocked" must log the green channel,
    // "--blocked-green" the enhanced one.
    const Case cases[] = {
        {"", {"via direct", "signature of QXSW_INST.exe: valid", "qupdate ended with exit code 0"}},
        {"--blocked", {"via green channel 127.0.0.1:", "complete", "qupdate ended with exit code 0"}},
        {"--blocked-green", {"via enhanced channel 127.0.0.1:", "complete", "qupdate ended with exit code 0"}},
        {"--dropped", {"via green channel 127.0.0.1:", "complete", "qupdate ended with exit code 0"}},
        {"--dropped-green", {"via enhanced channel 127.0.0.1:", "complete", "qupdate ended with exit code 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        testsupport::TempDir dir;
        std::vector<std::string> options = {"--headless"};
        // The plain staging has an empty option. Passing it on would hand the demo an empty
        // argument instead of none.
        if (*c.option)
            options.push_back(c.option);
        const DemoRun run = run_demo(options, Output::Pipe, dir);
        EXPECT_EQ(exit_code(run.status), 0) << run.output;
        const std::vector<std::string> lines = lines_of(run.output);
        // The folder in the middle of the header differs from run to run, so only its beginning
        // and the log's file name with the words after it are matched.
        const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("demo: support log /", 0) == 0 && line.find("/sys/qupdate.log, its last ") != std::string::npos;
        });
        ASSERT_NE(header, lines.end()) << run.output;
        std::string log;
        // Takes the unbroken block of log lines right after the header; log lines elsewhere in the
        // output cannot satisfy the checks.
        for (auto line = header + 1; line != lines.end() && line->rfind(kLogLine, 0) == 0; ++line)
            log += *line + "\n";
        for (const std::string& part : c.in_log)
            EXPECT_NE(log.find(part), std::string::npos) << part << " is not in:\n" << run.output;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.end()[-2], kEnded) << run.output;
    }
}

TEST(DemoOutput, TheBlockedNetworkSaysTheGreenChannelReachesTheRelayServerOverTlsAndDelivers)
{
    testsupport::TempDir dir;
    const DemoRun run = run_demo({"--blocked", "--headless"}, Output::Pipe, dir);
    EXPECT_EQ(exit_code(run.status), 0) << run.output;
    const std::vector<std::string> lines = lines_of(run.output);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               // Both phrases must be on the same line; two separate lines with
                               // one phrase each do not count.
                               return line.find("green channel") != std::string::npos &&
                                      line.find("over TLS") != std::string::npos;
                           }),
              lines.end())
        << run.output;
    ASSERT_FALSE(lines.empty()) << run.output;
    EXPECT_EQ(lines.back(), kDone) << run.output;
}

// Starts the demo directly and not through run_demo, which would add the install folder's option
// and silence standard error, one of the two streams compared here.
TEST(DemoCommandLine, PrintsItsUsageForHelpAndRefusesAnUnknownOption)
{
    struct Case {
        const char* option;
        int exit_code;
        bool usage_on_stdout;
        bool usage_on_stderr;
    };
    const Case cases[] = {
        {"--help", 0, true, false},
        {"-h", 0, true, false},
        {"--no-such-option", 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        testsupport::TempDir dir;
        ChildProcess::Options settings;
        settings.capture_stdout = true;
        settings.stderr_path = dir.file("stderr");
        std::optional<ChildProcess> demo = ChildProcess::start({QU_DEMO_PATH, c.option}, settings);
        ASSERT_TRUE(demo);
        std::string output;
        // The 10 s apply to each line read, and the wait below has 10 s of its own.
        while (std::optional<std::string> line = demo->read_line(10s))
            output += *line + "\n";
        EXPECT_EQ(exit_code(demo->wait(10s)), c.exit_code);
        const std::string errors = testsupport::read_file(dir.file("stderr"));
        // On standard output the usage must be the very first text; on standard error it may
        // follow a message about the refused option.
        EXPECT_EQ(output.rfind("Usage: qupdate-demo ", 0) == 0, c.usage_on_stdout) << output;
        EXPECT_EQ(errors.find("Usage: qupdate-demo ") != std::string::npos, c.usage_on_stderr) << errors;
        if (c.usage_on_stdout) {
            EXPECT_TRUE(errors.empty()) << errors;
        }
    }
}

} // namespace
