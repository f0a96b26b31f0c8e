/*
 * Runs copies of two probe programs from folders with unusual names and checks that they find the
 * settings files stored beside them. For each name the fixture builds a small installation, starts
 * a probe as a child process and returns the key and value pairs it reported. The probes are not
 * told where the settings are, so a folder name altered on the way would show up as missing or
 * wrong values. Writing is checked by reading the file back from the test's side.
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

// Copies of the settings probes in installation folders whose names are
// bytes that are not all UTF-8, as Linux allows.
class InstallFolderName : public testing::Test {
protected:
    // Creating "sys" also creates the installation folder above it, so this must come before the
    // copies. The name is joined as raw bytes, without any conversion.
    fs::path install(const std::string& name)
    {
        fs::path dir = fs::path(root_.path()) / name;
        fs::create_directories(dir / "sys");
        fs::copy_file(CONFIG_PROBE_PATH, dir / "config_probe");
        fs::copy_file(SETTINGS_PROBE_PATH, dir / "settings_probe");
        testsupport::write_file((dir / "sys/config.ini").string(),
                                "[Proxy]\nActive=1\nWay=2\nPort=3128\nAddress=proxy.example\n");
        std::string settings = (dir / "sys/settings.ini").string();
        testsupport::write_file(settings, "[Settings]\nrelay_server_host=relay.example\n");
        ::chmod(settings.c_str(), 0600);
        return dir;
    }

    static std::map<std::string, std::string> run(const fs::path& exe, std::vector<std::string> args = {})
    {
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        // Setting the variable to nothing keeps a relay host from the caller's own environment out
        // of the probe, so that the one in settings.ini is what gets tested.
        options.env_overrides = {"QUPDATE_RELAY_SERVER_HOST="};
        args.insert(args.begin(), exe.string());
        testsupport::ProbeReport report = testsupport::run_probe(args, options);
        EXPECT_TRUE(report.started);
        // Whether the probe ended means something only if it started. The checks do not stop the
        // test; after a failure the caller gets whatever values there are.
        if (report.started) {
            EXPECT_TRUE(report.ended);
        }
        return report.values;
    }

    testsupport::TempDir root_;
};

TEST_F(InstallFolderName, SettingsFilesAreFoundWhateverBytesTheFolderNameHolds)
{
    // The byte FF never occurs in UTF-8, "cut\xE4\xB8" ends after two bytes of a three-byte
    // character, and ED B2 80 would decode to the lone surrogate U+DC80. A lossy conversion to
    // wide text and back would lead to another folder.
    for (std::string name : {"升级", "inst-\xFF", "\xC9\xFD\xBC\xB6" /* 升级 in code page 936 */, "caf\xE9",
                             "\xED\xB2\x80" /* an encoded surrogate */, "cut\xE4\xB8"}) {
        fs::path dir = install(name);
        auto proxy = run(dir / "config_probe");
        EXPECT_EQ(proxy["port"], "3128") << testing::PrintToString(name);
        EXPECT_EQ(proxy["type"], "0") << testing::PrintToString(name);
        EXPECT_EQ(proxy["address"], "proxy.example") << testing::PrintToString(name);

        // The values returned by this run are not looked at; the proof is the file, where the new
        // key must follow the four old lines unchanged.
        run(dir / "config_probe", {"write", "KCPActive", "1"});
        EXPECT_EQ(testsupport::read_file((dir / "sys/config.ini").string()),
                  "[Proxy]\nActive=1\nWay=2\nPort=3128\nAddress=proxy.example\nKCPActive=1\n")
            << testing::PrintToString(name);

        EXPECT_EQ(run(dir / "settings_probe")["relay_server_host"], "relay.example") << testing::PrintToString(name);
    }
}

} // namespace
