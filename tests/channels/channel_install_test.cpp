#include "child_process.h"
#include "temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a copy of the channel probe from an installation folder of the
// test's own, laid out per case.
class ChannelInstall : public testing::Test {
protected:
    void SetUp() override { fs::copy_file(CHANNEL_PROBE_PATH, root_.file("channel_probe")); }

    void install_relay(const std::string& name) { fs::copy_file(RELAY_STANDIN_PATH, root_.file(name)); }

    std::map<std::string, std::string> run(std::vector<std::string> env)
    {
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        options.stderr_path = root_.file("stderr.txt");
        options.env_overrides = {"QU_STANDIN_MODE=exit",
                                 "QUPDATE_GREEN_CHANNEL_USER=relay",
                                 "QUPDATE_GREEN_CHANNEL_PASSWORD=green",
                                 "QUPDATE_ENHANCED_CHANNEL_USER=relay",
                                 "QUPDATE_ENHANCED_CHANNEL_PASSWORD=enhanced"};
        // The caller's entries go in after the defaults, so a test can repeat a variable to
        // replace its value, as the one-login test does with the enhanced password.
        options.env_overrides.insert(options.env_overrides.end(), env.begin(), env.end());
        testsupport::ProbeReport report = testsupport::run_probe({root_.file("channel_probe")}, options);
        EXPECT_TRUE(report.started);
        // An end is expected only of a probe that started, so a failed start is reported once and
        // not twice.
        if (report.started) {
            EXPECT_TRUE(report.ended);
        }
        return report.values;
    }

    std::string stderr_text() { return testsupport::read_file(root_.file("stderr.txt")); }

    testsupport::TempDir root_;
};

TEST_F(ChannelInstall, NoRelayProgramsMeansNotInstalledAndNothingStarts)
{
    auto v = run({});
    // Looking up a name the probe did not print gives an empty string, which differs from "0", so
    // a missing value fails the test too.
    EXPECT_EQ(v["green_installed"], "0");
    EXPECT_EQ(v["enhanced_installed"], "0");
    EXPECT_EQ(v["start_green"], "0");
    EXPECT_EQ(v["start_enhanced"], "0");
}

TEST_F(ChannelInstall, FoldersNamedLikeTheProgramsAreNotPrograms)
{
    // A folder passes a plain existence check, so this holds only if the lookup also asks what
    // kind of entry it found.
    fs::create_directory(root_.file("greenlink.exe"));
    fs::create_directory(root_.file("turbolinkLocal.exe"));
    auto v = run({});
    EXPECT_EQ(v["green_installed"], "0");
    EXPECT_EQ(v["enhanced_installed"], "0");
    EXPECT_EQ(v["start_green"], "0");
    EXPECT_EQ(v["start_enhanced"], "0");
}

TEST_F(ChannelInstall, InstalledProgramsAreFoundAndStartFromTheInstallationFolder)
{
    install_relay("greenlink.exe");
    install_relay("turbolinkLocal.exe");
    auto v = run({});
    EXPECT_EQ(v["green_installed"], "1");
    EXPECT_EQ(v["enhanced_installed"], "1");
    EXPECT_EQ(v["start_green"], "1");
    EXPECT_EQ(v["start_enhanced"], "1");
    EXPECT_EQ(stderr_text(), "");
}

TEST_F(ChannelInstall, ChannelsWithOneLoginAreNotStarted)
{
    install_relay("greenlink.exe");
    install_relay("turbolinkLocal.exe");
    // The users are already equal by default; with equal passwords too, both channels share one
    // login. The programs still count as installed, but neither starts.
    auto v = run({"QUPDATE_ENHANCED_CHANNEL_PASSWORD=green"});
    EXPECT_EQ(v["green_installed"], "1");
    EXPECT_EQ(v["start_green"], "0");
    EXPECT_EQ(v["start_enhanced"], "0");
    EXPECT_NE(stderr_text().find("same login"), std::string::npos);
}

} // namespace
