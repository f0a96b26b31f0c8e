// The download job picks up a cut installer on its next attempt or job, and
// never keeps a spliced file: what does not verify goes, and the next job
// starts from zero. Every attempt is in the support log.
#include "download/download_notify.h"
#include "job_fixture.h"
#include "platform/bounded_log_file.h"
#include "test_text.h"
#include "util/support_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using jobtest::Notification;

namespace {

class ResumingJob : public jobtest::JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        log_.emplace(testsupport::wide(temp_.file("support.log")));
        scope_.emplace(*log_);
        installer_bytes_ = testsupport::read_file(env().fixtures().signed_image());
        env().serve_signed_installer();
    }

    void TearDown() override
    {
        JobFixture::TearDown();  // the worker ends before the log does
        scope_.reset();
        log_.reset();
    }

    std::string log_text() const { return testsupport::read_file(temp_.file("support.log")); }
    uint64_t size() const { return installer_bytes_.size(); }

    std::optional<platform::BoundedLogFile> log_;
    std::optional<util::SupportLogScope> scope_;
    std::string installer_bytes_;
};

TEST_F(ResumingJob, ACutDirectAttemptIsPickedUpByTheRelayAttemptAndVerified)
{
    const uint64_t cut = size() / 2;
    env().mark_installer("cut", std::to_string(cut) + " 1");

    std::vector<Notification> got = run_job();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().code, static_cast<platform::WParam>(NOTIFY_DONE));
    EXPECT_TRUE(testsupport::read_file(installer()) == installer_bytes_);

    const auto sent = env().sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].status, 200);
    EXPECT_EQ(sent[1].status, 206);
    EXPECT_EQ(sent[1].range_start, std::to_string(cut));
    EXPECT_LT(sent[0].body_bytes + sent[1].body_bytes, size() * 3 / 2);

    const std::string log = log_text();
    EXPECT_NE(log.find("job 1 attempt 1 via direct: from 0, received " + std::to_string(cut) + " bytes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("job 1 attempt 2 via relay server 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("resumed from " + std::to_string(cut) + ", received " + std::to_string(size() - cut) +
                       " bytes"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("signature of QXSW_INST.tmp: valid, signed by CN=Vendor Ltd"), std::string::npos) << log;
    EXPECT_NE(log.find("job 1 succeeded"), std::string::npos) << log;
    EXPECT_EQ(log.find(jobtest::kRelayPassword), std::string::npos) << "the relay's password is in the log";
    EXPECT_EQ(log.find(jobtest::kRelayUser), std::string::npos) << "the relay's login is in the log";
}

TEST_F(ResumingJob, APartKeptAcrossJobsIsPickedUpByTheNextJob)
{
    // Both attempts of the first job are cut; the second job picks up.
    const uint64_t cut = size() / 3;
    env().mark_installer("cut", std::to_string(cut) + " 2");
    run_job();
    EXPECT_FALSE(fs::exists(installer()));

    std::vector<Notification> got = run_job();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().code, static_cast<platform::WParam>(NOTIFY_DONE));
    EXPECT_TRUE(testsupport::read_file(installer()) == installer_bytes_);
    const auto sent = env().sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].range_start, std::to_string(2 * cut));
}

// A server that ignores If-Range and names the same date for a changed
// file hands out a splice; the signature check catches it, the file goes
// and the next job fetches the whole installer again.
TEST_F(ResumingJob, ASplicedFileThatFailsItsSignatureIsRemovedAndTheNextJobStartsFromZero)
{
    env().mark_installer("lastmodified");
    env().mark_installer("ignoreifrange");
    const uint64_t cut = size() / 3;
    env().mark_installer("cut", std::to_string(cut) + " 2");
    run_job();  // direct cut at `cut`, relay cut at 2 × `cut`

    const std::string served = env().served_installer();
    const auto stamp = fs::last_write_time(served);
    const std::string damaged =
        env().fixtures().with_byte_flipped(env().fixtures().signed_image(), "damaged_tail", size() - 40);
    fs::copy_file(damaged, served, fs::copy_options::overwrite_existing);
    fs::last_write_time(served, stamp);
    env().forget_requests();

    // The job asks for the next channel (posted) as it fails (sent): the
    // two may arrive in either order.
    std::vector<Notification> spliced = run_job();
    auto failed = std::find_if(spliced.begin(), spliced.end(), [](const Notification& notification) {
        return notification.code == static_cast<platform::WParam>(NOTIFY_FAILED);
    });
    ASSERT_NE(failed, spliced.end()) << log_text();
    EXPECT_NE(failed->text.find(L"签名校验失败"), std::wstring::npos) << testsupport::utf8(failed->text);
    EXPECT_FALSE(fs::exists(folder() / "QXSW_INST.tmp")) << "the spliced file stayed";
    EXPECT_FALSE(fs::exists(installer()));
    ASSERT_EQ(env().sent().size(), 1u);
    EXPECT_EQ(env().sent()[0].range_start, std::to_string(2 * cut));

    env().serve_signed_installer();
    env().forget_requests();
    std::vector<Notification> fresh = run_job();
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh.back().code, static_cast<platform::WParam>(NOTIFY_DONE));
    EXPECT_TRUE(testsupport::read_file(installer()) == installer_bytes_);
    ASSERT_EQ(env().sent().size(), 1u);
    EXPECT_EQ(env().sent()[0].range_start, "-") << "the next job did not start from zero";
    EXPECT_NE(log_text().find("signature of QXSW_INST.tmp: not valid"), std::string::npos) << log_text();
}

} // namespace
