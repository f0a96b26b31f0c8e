// The tool as a process: copied with its sys/ folder out of the
// installation folder the build lays out into a folder of each case's own,
// run headless against a real HTTPS server and SOCKS5 relay, with a staged
// desktop whose "open" records what it was given.
#include "child_process.h"
#include "desktop_stage.h"
#include "scoped_env.h"
#include "job_environment.h"
#include "temp_dir.h"
#include "x_screen.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPrepare = "准备开始下载文件...";

class ToolEnvironment : public ::testing::Environment {
public:
    void SetUp() override { jobtest::JobEnvironment::set_up(jobtest::JobEnvironment::Relay::Real); }
};

const auto* const tool_environment = ::testing::AddGlobalTestEnvironment(new ToolEnvironment);

// One installation folder with the tool in it, and the private folders of
// its runs.
class Installation {
public:
    explicit Installation(const testsupport::TempDir& dir, const std::string& name = "install")
        : folder_(dir.file(name))
    {
        fs::create_directories(folder_ + "/sys");
        fs::copy_file(QU_TOOL_PATH, tool());
        fs::copy_file(std::string(QU_INSTALL_DIR) + "/sys/settings.ini", folder_ + "/sys/settings.ini");
    }

    std::string tool() const { return folder_ + "/qupdate"; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    std::string config() const { return folder_ + "/sys/config.ini"; }

private:
    std::string folder_;
};

class ToolProcess : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    sigtest::DesktopStage desktop{dir, OPEN_RECORDER_PATH};
    std::string temp = dir.file("tmp");
    std::string installer = temp + "/QXDownload_temp/QXSW_INST.exe";
    std::string picture = dir.file("window.png");
    // Only while the test's folder is there.
    testsupport::ScopedEnv tmpdir{"TMPDIR", temp};
    testsupport::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", dir.file("run")};

    void SetUp() override
    {
        for (const std::string& folder : {temp, dir.file("run")}) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all);
        }
        jobtest::JobEnvironment::get().forget_requests();
    }

    std::optional<testsupport::ChildProcess> start(const Installation& at, std::vector<std::string> args = {},
                                                   std::vector<std::string> env = {})
    {
        std::vector<std::string> argv{at.tool(), "--headless=" + picture};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        options.stderr_path = dir.file("stderr.txt");
        options.env_overrides = std::move(env);
        return testsupport::ChildProcess::start(argv, options);
    }

    // The tool with a real window on the display of $DISPLAY, its status
    // texts on standard output.
    std::optional<testsupport::ChildProcess> start_windowed(const Installation& at)
    {
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        return testsupport::ChildProcess::start({at.tool(), "--print-status"}, options);
    }

    std::string stderr_text() const { return testsupport::read_file(dir.file("stderr.txt")); }

    // The status lines up to the first that is neither the first text nor
    // the simulated progress: a failed job's error.
    static std::optional<std::string> read_until_error(testsupport::ChildProcess& tool)
    {
        while (std::optional<std::string> line = tool.read_line(20s)) {
            if (*line != kPrepare && line->rfind("正在下载文件:", 0) != 0)
                return line;
        }
        return std::nullopt;
    }

    static int exit_code(std::optional<int> status)
    {
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1000;
    }

    // What the desktop opened, if anything, once; a second open within a
    // while would bring the record back.
    std::optional<std::string> opened_once(std::chrono::milliseconds wait)
    {
        bool twice = false;
        std::optional<std::string> opened = desktop.wait_for_single_open(wait, 1500ms, twice);
        EXPECT_FALSE(twice) << "the installer was opened twice";
        return twice ? std::nullopt : opened;
    }

    static bool is_png(const std::string& path)
    {
        return testsupport::read_file(path).rfind("\x89PNG", 0) == 0;
    }
};

TEST_F(ToolProcess, AFirstJobThatSucceedsOpensTheVerifiedInstallerOnceAndEndsWith0)
{
    jobtest::JobEnvironment::get().serve_signed_installer();
    Installation install(dir);
    auto tool = start(install);
    ASSERT_TRUE(tool);
    std::vector<std::string> lines;
    while (std::optional<std::string> line = tool->read_line(20s))
        lines.push_back(*line);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kPrepare);
    EXPECT_EQ(lines.back(), "正在下载文件:100%");
    std::optional<std::string> opened = opened_once(10s);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, testsupport::read_file(jobtest::JobEnvironment::get().fixtures().signed_image()));
    EXPECT_TRUE(is_png(picture));
    EXPECT_EQ(jobtest::JobEnvironment::get().requests().size(), 1u);
}

TEST_F(ToolProcess, AnInstallerAlreadyInPlaceIsOpenedWithoutADownload)
{
    jobtest::JobEnvironment::get().serve_not_found();
    fs::create_directories(fs::path(installer).parent_path());
    fs::permissions(fs::path(installer).parent_path(), fs::perms::owner_all);
    fs::copy_file(jobtest::JobEnvironment::get().fixtures().signed_image(), installer);
    Installation install(dir);
    auto tool = start(install);
    ASSERT_TRUE(tool);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    EXPECT_TRUE(opened_once(10s));
    EXPECT_TRUE(jobtest::JobEnvironment::get().requests().empty());
}

// The job refuses what it cannot verify, the window stays open with the
// error, a close request ends the run, and what lies in the download
// folder is never started.
TEST_F(ToolProcess, AnUnsignedOrTamperedInstallerIsNeverStarted)
{
    sigtest::SignedFixtures& fixtures = jobtest::JobEnvironment::get().fixtures();
    struct Case {
        const char* name;
        std::string served;
        std::string in_place;  // empty: nothing there before the run
    } cases[] = {
        {"unsigned served", fixtures.unsigned_image(), ""},
        {"tampered served, tampered in place", fixtures.with_byte_flipped(fixtures.signed_image(), "tampered", 300),
         fixtures.with_byte_flipped(fixtures.signed_image(), "tampered-too", 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fs::path(installer).parent_path());
        if (!c.in_place.empty()) {
            fs::create_directories(fs::path(installer).parent_path());
            fs::permissions(fs::path(installer).parent_path(), fs::perms::owner_all);
            fs::copy_file(c.in_place, installer);
        }
        jobtest::JobEnvironment::get().serve_file(c.served);
        testsupport::TempDir folder;
        Installation install(folder);
        auto tool = start(install);
        ASSERT_TRUE(tool);
        ASSERT_TRUE(read_until_error(*tool));
        tool->signal(SIGTERM);
        EXPECT_EQ(exit_code(tool->wait(20s)), 0);
        EXPECT_FALSE(desktop.wait_for_record(1500ms));
    }
}

// The positional arguments reach the window as they are (no shell, no
// option parsing after them) and the password is never printed. Whether
// the start at initialisation and the one of the run fold into one job
// depends on the worker's timing, so only the first job is awaited.
TEST_F(ToolProcess, AccountAndPasswordArgumentsAreTakenAsTheyAreAndNeverPrinted)
{
    jobtest::JobEnvironment::get().serve_not_found();
    const std::string password = "pa ss'\"$(touch pwned)--help";
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no arguments", {}},
        {"account only", {"alice"}},
        {"account and password", {"alice", password}},
        {"with the ignored third", {"alice", password, "x.exe"}},
        {"an account longer than its field", {std::string(40, 'a'), password}},
        {"an account that looks like an option", {"--help", password}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir folder;
        Installation install(folder);
        std::vector<std::string> args = c.args;
        // "--" ends the options, so an account may start with "--" too.
        if (!args.empty() && args[0] == "--help")
            args.insert(args.begin(), "--");
        auto tool = start(install, args);
        ASSERT_TRUE(tool);
        // Idle once a job's error is followed by two quiet seconds (a running
        // job prints its progress every second).
        std::string printed;
        bool idle = false;
        std::optional<std::string> error;
        while (!idle) {
            std::optional<std::string> line = tool->read_line(error ? 2s : 20s);
            if (!line) {
                idle = error.has_value();
                break;
            }
            printed += *line + "\n";
            if (*line != kPrepare && line->rfind("正在下载文件:", 0) != 0)
                error = line;
        }
        ASSERT_TRUE(idle) << printed;
        tool->signal(SIGTERM);
        while (std::optional<std::string> line = tool->read_line(5s))
            printed += *line + "\n";
        EXPECT_EQ(exit_code(tool->wait(20s)), 0);
        EXPECT_EQ(printed.find("pa ss"), std::string::npos);
        EXPECT_FALSE(fs::exists("pwned"));
    }
}

// Without the installer's address nothing can be downloaded, whatever the
// route: the tool says so once at start, the job fails at once with a text
// that names the setting, and no relay program is asked for. Values that
// are no numbers are named at start as well.
TEST_F(ToolProcess, WithoutAnInstallerAddressTheToolSaysSoAndTheJobFailsAtOnceWithoutAChannel)
{
    Installation install(dir);
    for (const char* relay : {"greenlink.exe", "turbolinkLocal.exe"})
        fs::copy_file(std::string(QU_INSTALL_DIR) + "/" + relay, install.file(relay));
    auto tool = start(install, {},
                      {"QUPDATE_INSTALLER_BASE_URL=", "QUPDATE_RELAY_SERVER_PORT=99999999999999999999",
                       "QUPDATE_MAIL_PORT=-5"});
    ASSERT_TRUE(tool);
    std::optional<std::string> error = read_until_error(*tool);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("installer_base_url"), std::string::npos) << *error;
    // Idle with that text: no channel's text follows, no job runs.
    EXPECT_FALSE(tool->read_line(2s));
    tool->signal(SIGTERM);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    EXPECT_TRUE(jobtest::JobEnvironment::get().requests().empty());

    const std::string said = stderr_text();
    for (const std::string& named : {std::string("installer_base_url is not set"),
                                     std::string("QUPDATE_RELAY_SERVER_PORT=99999999999999999999"),
                                     std::string("QUPDATE_MAIL_PORT=-5")}) {
        const std::size_t at = said.find(named);
        EXPECT_NE(at, std::string::npos) << named << " in:\n" << said;
        EXPECT_EQ(said.find(named, at + 1), std::string::npos) << named << " more than once in:\n" << said;
    }
}

// With a real display: the settings window opened from the idle window
// (its title row's settings button, a real click) and then the signal a
// logout sends. The settings window goes as its cancel would take it, the
// main window closes after it and the tool ends normally, where the
// settings window used to stay on the screen with the process behind it.
TEST_F(ToolProcess, ASignalWhileTheSettingsWindowIsOpenClosesBothWindowsAndEndsTheTool)
{
    jobtest::JobEnvironment::get().serve_not_found();
    testsupport::XvfbDisplay display;
    ASSERT_TRUE(display.ok());
    Installation install(dir);
    auto tool = start_windowed(install);
    ASSERT_TRUE(tool);
    ASSERT_TRUE(read_until_error(*tool));  // idle, with the settings button shown
    EXPECT_FALSE(tool->read_line(1500ms));

    kittest::XScreen screen;
    ASSERT_TRUE(screen.ok());
    std::optional<unsigned long> window = screen.find_window("Qorvane软件下载工具");
    ASSERT_TRUE(window);
    std::optional<std::pair<int, int>> origin = screen.window_origin(*window);
    ASSERT_TRUE(origin);
    // The title row's settings button: 438,8 to 462,32 in the window.
    screen.move_pointer(origin->first + 450, origin->second + 20);
    std::this_thread::sleep_for(200ms);
    screen.button(true);
    screen.button(false);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!screen.find_window("通讯设置") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(screen.find_window("通讯设置")) << "the settings window did not open";

    tool->signal(SIGTERM);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    EXPECT_FALSE(screen.find_window("通讯设置"));
    EXPECT_FALSE(screen.find_window("Qorvane软件下载工具"));
}

TEST_F(ToolProcess, ASecondCopyFromTheSameFolderEndsAt255WhileOneFromAnotherRuns)
{
    jobtest::JobEnvironment::get().serve_stalled_answer();
    Installation first_folder(dir, "first");
    Installation other_folder(dir, "other");
    auto first = start(first_folder);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->read_line(20s), kPrepare);

    auto second = start(first_folder);
    ASSERT_TRUE(second);
    EXPECT_EQ(exit_code(second->wait(5s)), 255);
    EXPECT_FALSE(second->read_line(100ms));

    auto other = start(other_folder);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->read_line(20s), kPrepare);

    // A close request while the download runs is refused with the box's
    // text on the status stream (nobody could answer a box), and the run
    // goes on; the objects kill both copies at the end.
    first->signal(SIGTERM);
    std::optional<std::string> line;
    while ((line = first->read_line(10s)) && *line != "提示: 正在下载安装程序，请不要关闭程序") {
    }
    EXPECT_TRUE(line);
    EXPECT_FALSE(first->wait(1s));
    EXPECT_TRUE(first->read_line(3s));  // the progress goes on
}

TEST_F(ToolProcess, TheEnhancedFlagIsWrittenBackAtExitAndTheRestLeftAlone)
{
    jobtest::JobEnvironment::get().serve_signed_installer();
    Installation install(dir);
    testsupport::write_file(install.config(),
                            "[Proxy]\nActive=0\nGreenChannelActive=1\nKCPActive=1\nAddress=proxy.example\n");
    auto tool = start(install);
    ASSERT_TRUE(tool);
    EXPECT_EQ(exit_code(tool->wait(20s)), 0);
    const std::string config = testsupport::read_file(install.config());
    EXPECT_NE(config.find("KCPActive=0"), std::string::npos) << config;
    // The green flag was not chosen in this run: it is not touched.
    EXPECT_NE(config.find("GreenChannelActive=1"), std::string::npos) << config;
    EXPECT_NE(config.find("Address=proxy.example"), std::string::npos) << config;
}

TEST(ToolCommandLine, HelpAndDisplayAndUnknownOptions)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool with_display;
        int exit_code;
        const char* says;  // on standard output or error
    } cases[] = {
        {"help", {"--help"}, false, 0, "--headless[=PNG]"},
        {"no display", {}, false, 2, "no display"},
        {"unknown option", {"--maximised"}, true, 2, "unknown option: --maximised"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{"/usr/bin/env"};
        if (!c.with_display)
            argv.push_back("--unset=DISPLAY");
        argv.push_back(QU_TOOL_PATH);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("2>&1");
        std::string output;
        std::vector<std::string> shell{"/bin/sh", "-c", ""};
        for (const std::string& a : argv)
            shell[2] += "'" + a + "' ";
        shell[2].replace(shell[2].rfind("'2>&1'"), 6, "2>&1");
        EXPECT_EQ(testsupport::run_command(shell, &output), c.exit_code);
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

} // namespace
