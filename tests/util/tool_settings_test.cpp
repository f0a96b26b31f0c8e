/*
 * Starts the settings probe as a child process under various settings files and environments, then
 * compares the values it prints and its error output with what is expected. A new process for each
 * run matters because settings are read once per process. The fixture builds a folder, the test
 * writes the settings file if it needs one, run() launches the probe and returns its values, and
 * stderr_text() then gives that run's messages.
 */
#include "child_process.h"
#include "temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs a copy of the settings probe from an installation folder of the
// test's own, with the given settings file and environment.
class ToolSettings : public testing::Test {
protected:
    void SetUp() override
    {
        // The sys folder has to exist before write_settings can create a file in it. The probe is
        // copied next to it, since the settings file is expected under the folder the program runs
        // from.
        fs::create_directories(fs::path(root_.path()) / "sys");
        fs::copy_file(SETTINGS_PROBE_PATH, root_.file("settings_probe"));
    }

    // Sets the permissions with chmod after writing, so the process's umask has no say in them.
    // The mode matters to the tests: 0600 keeps the file private, while 0644 lets others read it.
    void write_settings(const std::string& text, mode_t mode)
    {
        std::string path = root_.file("sys/settings.ini");
        testsupport::write_file(path, text);
        ::chmod(path.c_str(), mode);
    }

    // Takes extra environment entries as "NAME=value" and returns the printed values by name.
    // Looking up a name the probe did not print with [] gives an empty string.
    std::map<std::string, std::string> run(std::vector<std::string> env = {})
    {
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        // Tests that call run() in a loop check this file after each call, so it has to hold just
        // the latest run's messages.
        options.stderr_path = root_.file("stderr.txt");
        // the test's own environment must not leak settings into the probe
        for (const char* name : {"QUPDATE_INSTALLER_BASE_URL", "QUPDATE_RELAY_SERVER_HOST", "QUPDATE_RELAY_SERVER_PORT",
                                 "QUPDATE_RELAY_SERVER_USER", "QUPDATE_RELAY_SERVER_PASSWORD",
                                 "QUPDATE_TRUSTED_CA_FILE", "QUPDATE_ACCEPTED_PUBLISHER", "QUPDATE_MAIL_PORT",
                                 "QUPDATE_RELAY_SERVER_KCP_PORT"})
            options.env_overrides.push_back(std::string(name) + "=");
        // Added after the blank entries, so a test's own value has to win over the blank one for
        // the same name: the host is first emptied, then set to other.example.
        for (auto& e : env)
            options.env_overrides.push_back(e);
        testsupport::ProbeReport report = testsupport::run_probe({root_.file("settings_probe")}, options);
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a map.
        EXPECT_TRUE(report.started);
        return report.values;
    }

    // Meaningful after run(), which names this file as the probe's error output.
    std::string stderr_text() { return testsupport::read_file(root_.file("stderr.txt")); }

    // gtest builds a new fixture for each test, so files do not pass from one test to the next;
    // rounds of a loop inside one test do share the folder.
    testsupport::TempDir root_;
};

TEST_F(ToolSettings, NothingConfiguredGivesNoHostsAndNoCredentials)
{
    // No settings file is written, so these are the built-in values: hosts stay empty, the port is
    // 1080 and both channels point to the local machine.
    auto v = run();
    EXPECT_EQ(v["installer_base_url"], "");
    EXPECT_EQ(v["relay_server_host"], "");
    EXPECT_EQ(v["relay_server_port"], "1080");
    EXPECT_EQ(v["relay_server_password"], "empty");
    EXPECT_EQ(v["green_channel_address"], "127.0.0.1");
    EXPECT_EQ(v["enhanced_channel_address"], "127.0.0.1");
    EXPECT_EQ(v["trusted_ca_file"], "");
}

TEST_F(ToolSettings, FileValuesAndEnvironmentOverrides)
{
    // The publisher value contains a second "=", so it checks that the split happens at the first
    // one and "CN=Vendor" survives whole.
    write_settings("[Settings]\ninstaller_base_url=https://files.example/inst/\nrelay_server_host=relay.example\n"
                   "relay_server_port=2080\nrelay_server_user=u\nrelay_server_password=s3cret\n"
                   "accepted_publisher=CN=Vendor\n",
                   0600);
    // One key is overridden while its neighbours still come from the file, showing that the
    // environment replaces single settings and not the file as a whole.
    auto v = run({"QUPDATE_RELAY_SERVER_HOST=other.example"});
    EXPECT_EQ(v["installer_base_url"], "https://files.example/inst/");
    EXPECT_EQ(v["relay_server_host"], "other.example");
    EXPECT_EQ(v["relay_server_port"], "2080");
    EXPECT_EQ(v["relay_server_user"], "u");
    EXPECT_EQ(v["relay_server_password"], "set");
    EXPECT_EQ(v["accepted_publisher"], "CN=Vendor");
    EXPECT_EQ(stderr_text(), "");
}

TEST_F(ToolSettings, FileWithSecretsThatOthersCanReadIsRefused)
{
    // The password makes mode 0644 unacceptable. The whole file is then dropped, so even the
    // harmless host reads as empty below.
    write_settings("[Settings]\nrelay_server_host=relay.example\nrelay_server_password=s3cret\n", 0644);
    auto v = run();
    EXPECT_EQ(v["relay_server_host"], "");
    EXPECT_EQ(v["relay_server_password"], "empty");
    // The message has to name the file and the remedy without repeating the password.
    std::string message = stderr_text();
    EXPECT_NE(message.find("settings.ini"), std::string::npos);
    EXPECT_NE(message.find("chmod 600"), std::string::npos);
    EXPECT_EQ(message.find("s3cret"), std::string::npos);
}

TEST_F(ToolSettings, FileWithoutSecretsMayBeReadableByOthers)
{
    // The same mode as in the refused case but without a password, so the host is taken and
    // nothing is reported.
    write_settings("[Settings]\nrelay_server_host=relay.example\n", 0644);
    EXPECT_EQ(run()["relay_server_host"], "relay.example");
    EXPECT_EQ(stderr_text(), "");
}

TEST_F(ToolSettings, FolderInPlaceOfTheSettingsFileGivesTheDefaults)
{
    // Creating the inner folder makes settings.ini itself a directory, so there is no file to
    // read. Environment values must still apply on top of the defaults.
    fs::create_directories(root_.file("sys/settings.ini/inside"));
    auto v = run({"QUPDATE_RELAY_SERVER_HOST=relay.example"});
    EXPECT_EQ(v["relay_server_host"], "relay.example");
    EXPECT_EQ(v["relay_server_port"], "1080");
    EXPECT_EQ(v["green_channel_address"], "127.0.0.1");
}

// A port that is no number from 1 to 65535, or a switch that is not 0 or 1,
// is not taken: the setting keeps what it had, and one line says which key
// and value, where, and what is used instead. The settings reader itself prints nothing (the relay
// programs read the same file); the tool shows the lines at start.
TEST_F(ToolSettings, APortOrSwitchThatIsNoneIsNamedAndTheDefaultKept)
{
    // A value is judged as a whole: 12x is rejected, not read as 12, and 65535 passes while 70000
    // does not. An empty value counts as not given and produces no line. Where a port has no
    // default, 0 means unset.
    struct Case {
        const char* what;
        std::string file;  // the [Settings] lines
        std::vector<std::string> env;
        const char* key;
        std::string used;
        // Searched for as part of the joined list, so a row may give just the beginning, such as
        // "ignoring mail_port=-5 in ".
        std::string line;  // expected among the rejected lines; empty: none
    } cases[] = {
        {"too large for any integer", "relay_server_port=99999999999999999999\n", {}, "relay_server_port", "1080",
         "ignoring relay_server_port=99999999999999999999 in " + root_.file("sys/settings.ini") +
             ": not a port number (1 to 65535); using 1080 (the default)"},
        {"negative", "mail_port=-5\n", {}, "mail_port", "25", "ignoring mail_port=-5 in "},
        {"zero", "relay_server_port=0\n", {}, "relay_server_port", "1080", "ignoring relay_server_port=0 in "},
        {"above 65535", "relay_server_port=70000\n", {}, "relay_server_port", "1080",
         "ignoring relay_server_port=70000 in "},
        {"trailing text", "relay_server_port=12x\n", {}, "relay_server_port", "1080",
         "ignoring relay_server_port=12x in "},
        {"a plus sign", "mail_port=+25\n", {}, "mail_port", "25", "ignoring mail_port=+25 in "},
        {"unset port stays unset", "relay_server_kcp_port=udp\n", {}, "relay_server_kcp_port", "0",
         "ignoring relay_server_kcp_port=udp in " + root_.file("sys/settings.ini") +
             ": not a port number (1 to 65535); it stays unset"},
        {"from the environment", "", {"QUPDATE_MAIL_PORT=abc"}, "mail_port", "25",
         "ignoring QUPDATE_MAIL_PORT=abc in the environment: not a port number (1 to 65535); using 25 (the default)"},
        {"a bad file value under a good override", "relay_server_port=x\n", {"QUPDATE_RELAY_SERVER_PORT=2080"},
         "relay_server_port", "2080", "ignoring relay_server_port=x in " + root_.file("sys/settings.ini") +
                                          ": not a port number (1 to 65535); using 2080"},
        {"empty: not given", "relay_server_port=\n", {}, "relay_server_port", "1080", ""},
        {"the TLS port's default", "", {}, "relay_server_tls_port", "443", ""},
        {"a TLS switch", "relay_server_tls=1\n", {}, "relay_server_tls", "1", ""},
        {"a TLS switch that is no switch", "relay_server_tls=yes\n", {}, "relay_server_tls", "0",
         "ignoring relay_server_tls=yes in " + root_.file("sys/settings.ini") + ": not 0 or 1; using 0 (the default)"},
        {"the highest port", "relay_server_port=65535\n", {}, "relay_server_port", "65535", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written again in each round, also for rows without file lines, so the previous row's
        // settings do not carry over.
        write_settings("[Settings]\n" + c.file, 0600);
        auto v = run(c.env);
        // The value in use after the file and the environment are both applied: with x in the file
        // and 2080 in the environment, it is 2080 although the file's line is still reported.
        EXPECT_EQ(v[c.key], c.used);
        if (c.line.empty())
            EXPECT_EQ(v["rejected"], "");
        else
            EXPECT_NE(v["rejected"].find(c.line), std::string::npos) << v["rejected"];
        EXPECT_EQ(stderr_text(), "");
    }
}

TEST_F(ToolSettings, ChannelsWithTheSameLoginAreRefusedWithAMessage)
{
    struct Case {
        const char* what;
        std::vector<std::string> env;
        bool refused;
    };
    const Case cases[] = {
        {"same user and password", {"QUPDATE_GREEN_CHANNEL_USER=relay", "QUPDATE_GREEN_CHANNEL_PASSWORD=pw-one",
                                    "QUPDATE_ENHANCED_CHANNEL_USER=relay", "QUPDATE_ENHANCED_CHANNEL_PASSWORD=pw-one"},
         true},
        {"same user, no passwords", {"QUPDATE_GREEN_CHANNEL_USER=relay", "QUPDATE_ENHANCED_CHANNEL_USER=relay"}, true},
        {"different passwords", {"QUPDATE_GREEN_CHANNEL_USER=relay", "QUPDATE_GREEN_CHANNEL_PASSWORD=pw-one",
                                 "QUPDATE_ENHANCED_CHANNEL_USER=relay", "QUPDATE_ENHANCED_CHANNEL_PASSWORD=pw-two"},
         false},
        {"same login, different addresses",
         {"QUPDATE_GREEN_CHANNEL_USER=relay", "QUPDATE_GREEN_CHANNEL_PASSWORD=pw-one",
          "QUPDATE_ENHANCED_CHANNEL_USER=relay", "QUPDATE_ENHANCED_CHANNEL_PASSWORD=pw-one",
          "QUPDATE_ENHANCED_CHANNEL_ADDRESS=127.0.0.2"},
         false},
        {"no channel login configured", {}, false},
    };
    for (const Case& c : cases) {
        auto v = run(c.env);
        EXPECT_EQ(v["channel_logins_refused"], c.refused ? "1" : "0") << c.what;
        std::string message = stderr_text();
        // Refused rows use pw-one or no password, so searching for that one text is enough to show
        // that the message leaves the password out.
        if (c.refused) {
            EXPECT_NE(message.find("same login"), std::string::npos) << c.what;
            EXPECT_EQ(message.find("pw-one"), std::string::npos) << c.what << ": the message shows the password";
        } else {
            EXPECT_EQ(message, "") << c.what;
        }
    }
}

} // namespace
