// The installer's signature check and start through the tool's settings:
// this process trusts the test root and accepts only the vendor as
// publisher, set through the environment before the settings are first read.
#include "test_text.h"
#include "util/installer_signature.h"

#include "desktop_stage.h"
#include "signed_fixtures.h"
#include "subreaper.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

namespace {

using testsupport::wide;

using namespace std::chrono_literals;

// Made once per process: the settings that name its root are read only once.
std::unique_ptr<sigtest::SignedFixtures> fixtures;

class TrustedRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        fixtures = std::make_unique<sigtest::SignedFixtures>();
        ::setenv("QUPDATE_TRUSTED_CA_FILE", fixtures->trusted_ca().c_str(), 1);
        ::setenv("QUPDATE_TRUSTED_CA_PATH", "", 1);
        ::setenv("QUPDATE_ACCEPTED_PUBLISHER", sigtest::kVendorPublisher, 1);
    }
    void TearDown() override { fixtures.reset(); }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new TrustedRootEnvironment);

TEST(InstallerSignature, AcceptsOnlyTheVendorsValidSignature)
{
    struct Case {
        const char* what;
        std::string path;
        bool valid;
    };
    const std::string chinese_name = fixtures->dir().file("安装程序.exe");
    testsupport::write_file(chinese_name, testsupport::read_file(fixtures->signed_image()));
    const Case cases[] = {
        {"signed by the vendor", fixtures->signed_image(), true},
        {"signed, under a Chinese name", chinese_name, true},
        {"missing", fixtures->dir().file("QXSW_INST.exe"), false},
        {"unsigned", fixtures->unsigned_image(), false},
        {"signed by another publisher", fixtures->signed_by_other_publisher(), false},
        {"signed under another root", fixtures->signed_by_untrusted_root(), false},
        {"signed by the vendor's since expired certificate, timestamped while it was valid",
         fixtures->signed_and_timestamped("stamped", "expired", {sigtest::TimestampForm::rfc3161, "tsa", 100}), true},
        {"signed by the vendor's expired certificate, timestamped after",
         fixtures->signed_and_timestamped("stamped_late", "expired", {sigtest::TimestampForm::rfc3161, "tsa", 0}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(util::installer_signature_valid(wide(c.path)), c.valid) << c.what;
}

class StartInstaller : public ::testing::Test {
protected:
    StartInstaller() : stage_(dir_, OPEN_RECORDER_PATH) {}

    testsupport::TempDir dir_;
    sigtest::DesktopStage stage_;
};

TEST_F(StartInstaller, SignedInstallerStarts)
{
    const std::string installer = dir_.file("QXSW_INST.exe");
    testsupport::write_file(installer, testsupport::read_file(fixtures->signed_image()));

    ASSERT_TRUE(util::start_installer(wide(installer)));
    auto record = stage_.wait_for_record(20s);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, testsupport::read_file(installer));
}

TEST_F(StartInstaller, NothingStartsWithoutAValidSignature)
{
    for (const std::string& path : {fixtures->unsigned_image(), fixtures->signed_by_other_publisher(),
                                    dir_.file("missing.exe")})
        EXPECT_FALSE(util::start_installer(wide(path))) << path;
    EXPECT_FALSE(stage_.wait_for_record(1s)) << "something was started";
}

// An unsigned file renamed over the installer at some moment while the
// start checks the signature: whatever starts is the signed file. Once the
// checked file has lost its name the opener, which learns the type from the
// name behind the descriptor, may open nothing; it never opens the unsigned
// file. A start that checked one opening of the path and started another
// fails this in most rounds.
TEST_F(StartInstaller, FileSwappedDuringTheStartNeverRuns)
{
    const std::string installer = dir_.file("QXSW_INST.exe");
    const std::string signed_bytes = testsupport::read_file(fixtures->signed_image());
    const std::string unsigned_bytes = testsupport::read_file(fixtures->unsigned_image());
    testsupport::write_file(installer, signed_bytes);
    // The swaps are spread over the time a check takes once warmed up.
    auto check_time = std::chrono::microseconds::max();
    for (int i = 0; i < 3; ++i) {
        const auto before = std::chrono::steady_clock::now();
        ASSERT_TRUE(util::installer_signature_valid(wide(installer)));
        check_time = std::min(check_time, std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - before));
    }

    sigtest::Subreaper reaper;
    std::mt19937 random(12345);
    for (int round = 0; round < 6; ++round) {
        std::remove(dir_.file("record").c_str());
        testsupport::write_file(installer, signed_bytes);
        const auto delay = std::chrono::microseconds(random() % (check_time.count() + 1));
        const std::string staged = dir_.file("staged");
        testsupport::write_file(staged, unsigned_bytes);
        std::jthread swapper([&] {
            std::this_thread::sleep_for(delay);
            std::rename(staged.c_str(), installer.c_str());
        });
        const bool started = util::start_installer(wide(installer));
        swapper.join();
        if (!started)
            continue;
        ASSERT_TRUE(reaper.reap_all(20s));
        if (auto record = stage_.wait_for_record(0ms)) {
            EXPECT_EQ(*record, signed_bytes) << "round " << round << ", swapped after " << delay.count() << " us";
        }
    }
}

} // namespace
