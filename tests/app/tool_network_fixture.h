#pragma once

// What the tests of the tool in the staged network share: the tool's
// texts, its start in a fresh installation folder, and what a run leaves.
#include "child_process.h"
#include "desktop_stage.h"
#include "network_stage.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace toolnet {

using namespace std::chrono_literals;

inline const std::string kPrepare = "准备开始下载文件...";
inline const std::string kDone = "正在下载文件:100%";
inline const std::string kGreenStarting = "尝试启动绿色通道，请不要关闭窗口！";
inline const std::string kGreenUp = "绿色通道启动成功，自动尝试升级！";
inline const std::string kEnhancedStarting = "尝试启动增强通道，请不要关闭窗口！";
inline const std::string kEnhancedUp = "增强通道启动成功，请关闭窗口尝试登录！";
inline const std::string kEnhancedFailed = "增强通道启动失败, 请联系您的客服。";
inline const std::string kEnhancedTimedOut = "增强通道启动超时，请重新尝试或者联系您的客服。";
inline const std::string kWindowTitle = "Qorvane软件下载工具";
inline const std::string kStarted = "qupdate 1.0.0 started (pid ";
inline const std::string kVerified = "signature of QXSW_INST.tmp: valid, signed by CN=Vendor Ltd";
inline const std::string kStartedInstaller = "installer to start: signature of QXSW_INST.exe: valid";
inline const std::string kEnded = "qupdate ended with exit code 0";

// Whether `expected` appears in `lines` in this order (other lines between).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

// The lines indented, one a line, for a failure message.
std::string joined(const std::vector<std::string>& lines);

// A file whole, its NUL bytes (as in /proc's lists) as spaces.
std::string file_text(const std::string& path);

// Processes other than this one whose command line holds `command` and
// whose command line or environment holds `needle`: what a run left behind.
std::vector<std::string> processes_holding(const std::string& command_part, const std::string& needle);

// The exit code of a process that ended normally, else -1000.
int exit_code(std::optional<int> status);

// Whether each of `parts` is found in `text`, in this order.
::testing::AssertionResult found_in_order(const std::string& text, const std::vector<std::string>& parts);

// The support log's lines that tell how each attempt ended, from "job "
// on (not the race's lines of which route carries the download).
std::vector<std::string> attempt_end_lines(const std::string& log);

// Prints the last lines of every log (".log", ".txt") in `folders` and
// their subfolders.
void print_logs(const std::vector<std::string>& folders);

class ToolNetwork : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    sigtest::DesktopStage desktop{dir, OPEN_RECORDER_PATH};
    std::string install = dir.file("install");
    std::unique_ptr<stagetest::NetworkStage> stage;
    // Only while the test's folder is there.
    testsupport::ScopedEnv tmpdir{"TMPDIR", dir.file("tmp")};
    testsupport::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", dir.file("run")};

    void SetUp() override
    {
        for (const std::string& folder : {dir.file("tmp"), dir.file("run"), dir.file("stage")}) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(name);
    }

    // A failed case shows what the relay programs and servers logged, which
    // is all there is to tell a route's failure by once the folder is gone.
    void TearDown() override
    {
        if (HasFailure())
            print_logs({install + "/sys", dir.file("stage")});
    }

    void stage_network(stagetest::Staging staging, const stagetest::InstallationOptions& options = {})
    {
        std::string error;
        stage = stagetest::NetworkStage::start(dir.file("stage"), staging, error);
        ASSERT_TRUE(stage) << error;
        ASSERT_TRUE(stage->serve_installer(stage->signed_installer()));
        ASSERT_TRUE(stage->make_installation(QU_INSTALL_DIR, install, options));
    }

    std::optional<testsupport::ChildProcess> start_tool(const std::string& mode = "--headless",
                                                        std::vector<std::string> env = {},
                                                        const std::vector<std::string>& arguments = {})
    {
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        options.env_overrides = std::move(env);
        std::vector<std::string> argv = {install + "/qupdate", mode};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testsupport::ChildProcess::start(stage->as_tool(argv), options);
    }

    std::string support_log() const { return testsupport::read_file(install + "/sys/qupdate.log"); }

    // Every secret the stage planted, and those the test adds, is nowhere in
    // the support log.
    void expect_no_secret_in_log(const std::vector<std::string>& more = {})
    {
        const std::string log = support_log();
        std::vector<std::string> secrets = stagetest::NetworkStage::planted_secrets();
        secrets.insert(secrets.end(), more.begin(), more.end());
        for (const std::string& secret : secrets)
            EXPECT_EQ(log.find(secret), std::string::npos) << "\"" << secret << "\" is in the support log:\n" << log;
    }

    // Status lines until `last` was printed, the output ended or a line
    // took longer than `wait`.
    static std::vector<std::string> statuses_until(testsupport::ChildProcess& tool, const std::string& last,
                                                   std::chrono::milliseconds wait = 20s)
    {
        std::vector<std::string> lines;
        while (std::optional<std::string> line = tool.read_line(wait)) {
            lines.push_back(*line);
            if (*line == last)
                break;
        }
        return lines;
    }

    // What the desktop opened, once; a second open would bring the record
    // back within a while.
    std::optional<std::string> opened_once()
    {
        bool twice = false;
        std::optional<std::string> opened = desktop.wait_for_single_open(10s, 1500ms, twice);
        EXPECT_FALSE(twice) << "the installer was opened twice";
        return twice ? std::nullopt : opened;
    }

    // The tool ends well, its last status saying the download is done, and
    // the desktop opens the installer once: a copy of `installer`.
    void expect_done_and_opened(testsupport::ChildProcess& tool, const std::string& installer)
    {
        std::vector<std::string> lines = statuses_until(tool, "");
        EXPECT_EQ(exit_code(tool.wait(20s)), 0);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), kDone) << joined(lines);
        std::optional<std::string> opened = opened_once();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(*opened == testsupport::read_file(installer)) << "the installer is not whole";
    }

    // Nothing this test's tool started is still running (tests that run
    // beside it have relay programs of their own).
    void expect_no_relay_left()
    {
        EXPECT_EQ(joined(processes_holding(install, install)), "");
        std::vector<std::string> kcptun =
            processes_holding("kcptun-client", std::string("KCPTUN_KEY=") + stagetest::kKcpKey);
        const std::string ours = ":" + std::to_string(stage ? stage->kcp_port() : 0) + " ";
        std::erase_if(kcptun, [&](const std::string& line) { return line.find(ours) == std::string::npos; });
        EXPECT_EQ(joined(kcptun), "");
    }
};

} // namespace toolnet
