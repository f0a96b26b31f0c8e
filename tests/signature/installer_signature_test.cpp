// The installer's signature check and start through the tool's settings:
// this process trusts the test root and accepts only the vendor as
// publisher, set through the environment before the settings are first read.
#include "util/installer_signature.h"

#include "desktop_stage.h"
#include "signed_fixtures.h"
#include "subreaper.h"
#include "util/encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

sigtest::SignedFixtures* fixtures = nullptr;

class TrustedRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        fixtures = new sigtest::SignedFixtures;
        ::setenv("QUPDATE_TRUSTED_CA_FILE", fixtures->trusted_ca().c_str(), 1);
        ::setenv("QUPDATE_TRUSTED_CA_PATH", "", 1);
        ::setenv("QUPDATE_ACCEPTED_PUBLISHER", sigtest::kVendorPublisher, 1);
    }
    void TearDown() override
    {
        delete fixtures;
        fixtures = nullptr;
    }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new TrustedRootEnvironment);

std::wstring wide(const std::string& path)
{
    return util::utf8_to_wide(util::Utf8String(path.data(), path.size()));
}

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

// While another thread keeps swapping an unsigned file in and out at the
// installer's path, whatever starts is the signed file. (The opener learns
// the type from the name behind the descriptor, so in a round where the
// swap came first it may open nothing; it never opens the unsigned file.)
TEST_F(StartInstaller, FileSwappedDuringTheStartNeverRuns)
{
    const std::string installer = dir_.file("QXSW_INST.exe");
    const std::string signed_bytes = testsupport::read_file(fixtures->signed_image());
    testsupport::write_file(dir_.file("signed"), signed_bytes);
    testsupport::write_file(dir_.file("unsigned"), testsupport::read_file(fixtures->unsigned_image()));
    testsupport::write_file(installer, signed_bytes);

    sigtest::Subreaper reaper;
    std::atomic<bool> stop = false;
    std::jthread swapper([&] {
        const std::string staged = dir_.file("staged");
        for (unsigned i = 0; !stop; ++i) {
            std::remove(staged.c_str());
            ::link(dir_.file(i % 2 ? "unsigned" : "signed").c_str(), staged.c_str());
            std::rename(staged.c_str(), installer.c_str());
        }
    });
    for (int round = 0; round < 5; ++round) {
        std::remove(dir_.file("record").c_str());
        if (util::start_installer(wide(installer))) {
            ASSERT_TRUE(reaper.reap_all(20s));
            if (auto record = stage_.wait_for_record(0ms)) {
                EXPECT_EQ(*record, signed_bytes) << "round " << round;
            }
        }
    }
    stop = true;
}

} // namespace
