// A crash of the probe mails its dump to a real SMTP server on loopback,
// with STARTTLS and a login, trusting the test authority that the probe's
// settings name. The probe runs on the real clock here, for the
// certificates' sake; the dump's name is checked elsewhere.
#include "crash/build_time.h"
#include "crash_child.h"
#include "installed_probe.h"
#include "smtp_test_server.h"
#include "temp_dir.h"
#include "test_certificates.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

using crashtest::CrashRun;
using crashtest::InstalledProbe;

// The test server accepts just this login with the password below, and mail_settings hands the
// same login to the probe.
constexpr char kLogin[] = "crash-reporter";
constexpr char kPassword[] = "mail secret 7";

// Holds two certificate authorities for the length of one test. The server presents a certificate
// from the first, and mail_settings names that authority to the probe. The second has signed
// nothing the server uses, so a probe that trusts it alone must turn the server away.
class CrashMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each authority gets a folder of its own, so the files of the second cannot land on those
        // of the first.
        std::filesystem::create_directories(certificate_folder_.file("trusted"));
        std::filesystem::create_directories(certificate_folder_.file("other"));
        certificates_ = testsupport::make_test_certificates(certificate_folder_.file("trusted"), "Crash Mail Test Authority",
                                                            {"localhost"});
        // A fatal failure in SetUp keeps the test body from running, which is why the helpers
        // below may read the optional without checking it.
        ASSERT_TRUE(certificates_);
        other_authority_ = testsupport::make_test_certificates(certificate_folder_.file("other"),
                                                               "Some Other Authority", {"localhost"});
        ASSERT_TRUE(other_authority_);
    }

    std::optional<faultpost_test::SmtpTestServer> start_server()
    {
        return faultpost_test::SmtpTestServer::start(
            {certificates_->cert_file, certificates_->key_file, kLogin, kPassword, false});
    }

    // A test passes another password to have the login refused while all other settings stay
    // right.
    std::vector<std::string> mail_settings(int port, const std::string& password = kPassword) const
    {
        return {
            "QUPDATE_MAIL_SERVER=127.0.0.1",
            "QUPDATE_MAIL_PORT=" + std::to_string(port),
            std::string("QUPDATE_MAIL_USER=") + kLogin,
            "QUPDATE_MAIL_PASSWORD=" + password,
            "QUPDATE_MAIL_FROM=reporter@qxsw.test",
            "QUPDATE_MAIL_TO=reports@qxsw.test",
            "QUPDATE_TRUSTED_CA_FILE=" + certificates_->ca_file,
        };
    }

    // Members are destroyed in reverse order, so this folder outlives both sets of certificates
    // made in it.
    testsupport::TempDir certificate_folder_;
    std::optional<testsupport::TestCertificates> certificates_;
    std::optional<testsupport::TestCertificates> other_authority_;
};

TEST_F(CrashMail, CarriesTheDumpWithTheFormattedSubjectToTheReportMailbox)
{
    // Asking for the library in a build without it leaves ready() false, so the test is skipped
    // there and not failed.
    InstalledProbe probe(true);
    if (!probe.ready())
        GTEST_SKIP() << "the crash-report library is not part of this build";
    auto server = start_server();
    ASSERT_TRUE(server);
    CrashRun run = crashtest::run_crashing(probe.command("worker-null"),
                                           crashtest::probe_environment_now(mail_settings(server->port())));
    EXPECT_TRUE(run.ended_by(SIGSEGV));
    // Fatal, because the next line reads the first name; the same goes for the stored message
    // below.
    ASSERT_EQ(probe.dumps().size(), 1u);
    const std::string dump_name = probe.dumps()[0];
    ASSERT_EQ(server->stored_messages().size(), 1u);
    EXPECT_EQ(server->envelope(1), "reporter@qxsw.test\nreports@qxsw.test\n");

    auto mail = faultpost_test::read_stored_mail(server->stored_messages()[0]);
    // The date and time change with the build, so the expected subject is put together from the
    // same constants.
    EXPECT_EQ(mail["subject"], std::string("Qorvane软件升级程序@Ver1.0.0 错误汇报,程序编译时间:") + crash::kBuildDate +
                                   " " + crash::kBuildTime);
    EXPECT_EQ(mail["from_name"], "qxsw_bug_send");
    EXPECT_EQ(mail["from_address"], "reporter@qxsw.test");
    EXPECT_EQ(mail["reply_to"], "reporter@qxsw.test");
    EXPECT_EQ(mail["to"], "reports@qxsw.test");
    EXPECT_EQ(mail["x_mailer"], "QXUpdate BUG REPORTER 1.0");
    // A search backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the body open.
    EXPECT_EQ(mail["body"].rfind("QXUpdate Win32 Dump Report", 0), 0u) << mail["body"];
    EXPECT_EQ(mail["attachment_name"], dump_name);
    // Comparing with the file on disk shows that the attachment arrived byte for byte and that the
    // dump stays after it was mailed.
    EXPECT_EQ(mail["attachment_bytes"], testsupport::read_file(probe.dump_folder() + "/" + dump_name));
}

TEST_F(CrashMail, ThatCannotBeDeliveredLeavesTheDumpAndTheProcessStillEndsWithItsSignal)
{
    InstalledProbe probe(true);
    if (!probe.ready())
        GTEST_SKIP() << "the crash-report library is not part of this build";
    // Declared outside the block because the port number is needed after the server has ended with
    // its scope.
    int port = 0;
    {
        // A server that is gone: its port refuses connections.
        auto server = start_server();
        ASSERT_TRUE(server);
        port = server->port();
    }
    std::vector<std::string> settings = mail_settings(port);
    CrashRun run = crashtest::run_crashing(probe.command("abort"), crashtest::probe_environment_now(settings));
    EXPECT_TRUE(run.ended_by(SIGABRT));
    // The dump is the user's only copy when the mail fails, so it must still be there.
    EXPECT_EQ(probe.dumps().size(), 1u);
}

TEST_F(CrashMail, IsRefusedByAServerThatRefusesTheLoginAndTheProcessStillEndsWithItsSignal)
{
    InstalledProbe probe(true);
    if (!probe.ready())
        GTEST_SKIP() << "the crash-report library is not part of this build";
    auto server = start_server();
    ASSERT_TRUE(server);
    std::vector<std::string> settings = mail_settings(server->port(), "not the password");
    CrashRun run = crashtest::run_crashing(probe.command("exception"), crashtest::probe_environment_now(settings));
    // Nobody catches the exception, so std::terminate aborts the process.
    EXPECT_TRUE(run.ended_by(SIGABRT));
    EXPECT_EQ(probe.dumps().size(), 1u);
    EXPECT_TRUE(server->stored_messages().empty());
    // At least one attempt proves that the probe got as far as the login, so the empty mailbox
    // comes from the refused password and not from a failed connection. Repeated attempts are
    // allowed.
    EXPECT_GE(server->login_attempts(), 1);
}

TEST_F(CrashMail, TrustsTheAuthoritiesAlreadyGivenToTheLibraryOverTheToolsOwn)
{
    InstalledProbe probe(true);
    if (!probe.ready())
        GTEST_SKIP() << "the crash-report library is not part of this build";
    auto server = start_server();
    ASSERT_TRUE(server);
    // Set on purpose by whoever started the tool: it stays, so the server's
    // certificate is not trusted and nothing is sent.
    std::vector<std::string> settings = mail_settings(server->port());
    // QUPDATE_TRUSTED_CA_FILE still names the right authority, so a mail would arrive if that
    // setting won over this one.
    settings.push_back("FAULTPOST_CA_FILE=" + other_authority_->ca_file);
    CrashRun run = crashtest::run_crashing(probe.command("main-null"), crashtest::probe_environment_now(settings));
    EXPECT_TRUE(run.ended_by(SIGSEGV));
    EXPECT_EQ(probe.dumps().size(), 1u);
    EXPECT_TRUE(server->stored_messages().empty());
    // No login at all means the probe gave up at the certificate, before it sent its name and
    // password.
    EXPECT_EQ(server->login_attempts(), 0);
}

} // namespace
