// The crash mail sent by libFaultPost.so, opened with dlopen as the tool
// opens it, to a real SMTP server on loopback that requires STARTTLS under
// a test authority and a login.
#include "faultpost/fault_post.h"
#include "smtp_test_server.h"
#include "temp_dir.h"
#include "test_certificates.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

using faultpost_test::read_stored_mail;
using faultpost_test::SmtpServerOptions;
using faultpost_test::SmtpTestServer;

namespace {

// The test server demands this login and the reporter presents it. The password is also the text
// that the failure tests search for in error messages, so it must not resemble ordinary wording.
constexpr char kLogin[] = "crash-reporter";
constexpr char kPassword[] = "s3cret-Mail-Pass";
constexpr char kSender[] = "reporter@example.test";
constexpr char kRecipient[] = "reports@example.test";
// As the crash filter formats it, for a build of Nov 11 2020 09:13:43.
constexpr char kToolSubject[] = "Qorvane软件升级程序@Ver1.0.0 错误汇报,程序编译时间:Nov 11 2020 09:13:43";

// The object is created inside the library, so it is handed back through Release instead of
// delete. unique_ptr does not call this for a null pointer, and a reporter has to be gone before
// the library is closed.
struct ReleaseReporter {
    void operator()(CFaultPost* reporter) const { reporter->Release(); }
};
using Reporter = std::unique_ptr<CFaultPost, ReleaseReporter>;

// The certificates and the opened library are shared by the whole suite, while the trust setting
// and the dump folder are made anew for each test. The pointers are filled again when the derived
// failure suite starts, since the set-up runs once per suite.
class CrashMail : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new testsupport::TempDir;
        std::filesystem::create_directories(folder_->file("trusted"));
        std::filesystem::create_directories(folder_->file("other"));
        // Two separate authorities, both issuing for the same host name. A server certificate from
        // the first one must be refused when the reporter is told to trust just the second.
        trusted_ = new std::optional<testsupport::TestCertificates>(
            testsupport::make_test_certificates(folder_->file("trusted"), "FaultPost Test Authority", {"localhost"}));
        untrusted_ = new std::optional<testsupport::TestCertificates>(
            testsupport::make_test_certificates(folder_->file("other"), "Some Other Authority", {"localhost"}));
        // A failure is not reported here but in SetUp, which checks the library and both
        // certificate sets before each test.
        library_ = dlopen(FAULTPOST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite()
    {
        if (library_ != nullptr)
            dlclose(library_);
        delete untrusted_;
        delete trusted_;
        delete folder_;
    }

    void SetUp() override
    {
        ASSERT_NE(library_, nullptr) << dlerror();
        ASSERT_TRUE(trusted_->has_value() && untrusted_->has_value());
        // The reporter learns through the environment which authority to trust. The second
        // variable is removed so that a value from the surrounding shell does not reach the tests,
        // and TearDown also undoes what a test put here itself.
        setenv("FAULTPOST_CA_FILE", (*trusted_)->ca_file.c_str(), 1);
        unsetenv("FAULTPOST_CA_PATH");
    }
    void TearDown() override { unsetenv("FAULTPOST_CA_FILE"); }

    static SmtpServerOptions secure_server()
    {
        // The fields are filled by position: certificate, key, login, password. The remaining
        // options keep their defaults, so the port is chosen freely and TLS begins with STARTTLS.
        return {(*trusted_)->cert_file, (*trusted_)->key_file, kLogin, kPassword};
    }

    static Reporter new_reporter()
    {
        // Each mail gets a reporter of its own, so no recipient or attachment is carried over from
        // an earlier one. A missing symbol gives an empty Reporter.
        auto create = reinterpret_cast<CreateFaultPostrFunction>(dlsym(library_, kCreateFaultPostrSymbol));
        return Reporter(create != nullptr ? create() : nullptr);
    }

    // The fifteen calls of the crash filter, in its order.
    static void prepare_as_the_tool_does(CFaultPost& reporter, std::uint16_t port, const std::string& password,
                                         const std::string& subject, const std::string& attachment)
    {
        // Tests vary just the port, password, subject and attachment. Some values come back in
        // another form: the charset "utf8" arrives as "utf-8", and level 3 as the priority header
        // "3". None of these calls sends anything; errors surface in Send.
        reporter.SetMode(1);
        reporter.SetServer("127.0.0.1", port, 1);
        reporter.SetCharset("utf8");
        reporter.SetLogin(kLogin);
        reporter.SetPassword(password.c_str());
        reporter.SetSenderName("qxsw_bug_send");
        reporter.SetSenderAddress(kSender);
        reporter.SetReplyAddress(kSender);
        reporter.SetSubject(subject.c_str());
        reporter.AddRecipient(kRecipient, 0);
        reporter.SetLevel(3);
        reporter.SetMailerName("QXUpdate BUG REPORTER 1.0");
        reporter.SetBodyText("QXUpdate Win32 Dump Report");
        reporter.AddAttachment(attachment.c_str());
    }

    // A dump-like file whose bytes a careless transfer would change: line
    // ends of both kinds, a zero byte, bytes above 0x7f, no final new line.
    std::string write_dump(const std::string& name)
    {
        std::string bytes = "Crash report\r\nSignal: 11\n";
        // The length is given because a plain C string would end at the leading zero byte. The
        // seven bytes are 0x00, 0x01, 0xff, 0xfe, a dot, and a carriage return with a line feed.
        bytes += std::string("\0\x01\xff\xfe.\r\n", 7);
        // As 7 and 256 share no factor, the steps pass through all 256 byte values before they
        // repeat: 0, 7, 14 and so on to 252, then 3.
        for (int i = 0; i < 2000; ++i)
            bytes += static_cast<char>(i * 7 % 256);
        // A dot alone on a line ends the message in SMTP. Sent without encoding or escaping, the
        // attachment would be cut off here.
        bytes += "\n.\nend";
        dump_bytes_ = bytes;
        const std::string path = dump_folder_.file(name);
        EXPECT_TRUE(testsupport::write_file(path, bytes));
        return path;
    }

    static testsupport::TempDir* folder_;
    static std::optional<testsupport::TestCertificates>* trusted_;
    static std::optional<testsupport::TestCertificates>* untrusted_;
    static void* library_;
    testsupport::TempDir dump_folder_;
    std::string dump_bytes_;
};

testsupport::TempDir* CrashMail::folder_ = nullptr;
std::optional<testsupport::TestCertificates>* CrashMail::trusted_ = nullptr;
std::optional<testsupport::TestCertificates>* CrashMail::untrusted_ = nullptr;
void* CrashMail::library_ = nullptr;

TEST_F(CrashMail, ArrivesWithSubjectSenderReplyRecipientMailerBodyAndTheDumpIntact)
{
    auto server = SmtpTestServer::start(secure_server());
    ASSERT_TRUE(server);
    const std::string dump = write_dump("Qorvane软件升级程序@V1.0.0-2021-03-03-09-05.dmp");
    auto reporter = new_reporter();
    ASSERT_TRUE(reporter);
    prepare_as_the_tool_does(*reporter, server->port(), kPassword, kToolSubject, dump);
    try {
        // The exception is caught so that the test can show its text, which tells what the server
        // or TLS objected to.
        reporter->Send();
    } catch (const ECSmtp& failure) {
        FAIL() << failure.GetErrorText();
    }

    const auto messages = server->stored_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(server->envelope(1), std::string(kSender) + "\n" + kRecipient + "\n");
    // The result is a map, and asking it for a field that is not there gives an empty string, so a
    // missing header shows up as an ordinary mismatch below.
    auto mail = read_stored_mail(messages[0]);
    EXPECT_EQ(mail["subject"], kToolSubject);
    EXPECT_EQ(mail["from_name"], "qxsw_bug_send");
    EXPECT_EQ(mail["from_address"], kSender);
    EXPECT_EQ(mail["reply_to"], kSender);
    EXPECT_EQ(mail["to"], kRecipient);
    EXPECT_EQ(mail["x_mailer"], "QXUpdate BUG REPORTER 1.0");
    EXPECT_EQ(mail["x_priority"], "3");
    EXPECT_EQ(mail["date_present"], "yes");
    EXPECT_TRUE(mail["message_id"].ends_with("@example.test>")) << mail["message_id"];
    // Mail transfer may add line ends after the body, so they are cut off before comparing. If
    // nothing else is left, find_last_not_of gives npos, adding 1 wraps to 0, and the result is
    // empty.
    EXPECT_EQ(mail["body"].substr(0, mail["body"].find_last_not_of("\r\n") + 1), "QXUpdate Win32 Dump Report");
    EXPECT_EQ(mail["body_charset"], "utf-8");
    EXPECT_EQ(mail["attachment_name"], "Qorvane软件升级程序@V1.0.0-2021-03-03-09-05.dmp");
    // Compared as a truth value, so that a failure does not print thousands of binary bytes.
    EXPECT_TRUE(mail["attachment_bytes"] == dump_bytes_) << "the attachment's bytes changed on the way";
}

TEST_F(CrashMail, KeepsEverySubjectExactlyAndInOneHeader)
{
    auto server = SmtpTestServer::start(secure_server());
    ASSERT_TRUE(server);
    // Each round adds 16 bytes in UTF-8, four characters of three bytes and one of four, so the
    // subject has 4800 bytes. An encoded word may have at most 75 characters, so the subject must
    // be split many times without tearing a character apart.
    std::string long_subject;
    for (int i = 0; i < 300; ++i)
        long_subject += "错误汇报😀";
    const std::string subjects[] = {
        long_subject,                                       // folded over many encoded words
        "plain ASCII subject",                              // sent as it is
        "looks =?UTF-8?B?ZW5jb2RlZA==?= but is not",        // must not be decoded by the reader
        "two lines\r\nBcc: someone@example.test",           // no header can be slipped in
    };
    const std::string dump = write_dump("crash.dmp");
    for (const auto& subject : subjects) {
        SCOPED_TRACE(subject.substr(0, 60));
        auto reporter = new_reporter();
        prepare_as_the_tool_does(*reporter, server->port(), kPassword, subject, dump);
        EXPECT_NO_THROW(reporter->Send());
    }
    const auto messages = server->stored_messages();
    // This has to stop the test on a mismatch, because the loop uses the same index for messages
    // and subjects. The mails are sent one after another, so message i belongs to subject i.
    ASSERT_EQ(messages.size(), std::size(subjects));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto mail = read_stored_mail(messages[i]);
        EXPECT_EQ(mail["subject"], subjects[i]);
        // Envelopes are numbered from 1. An unchanged recipient list shows that the "Bcc" line
        // inside a subject won no further recipient.
        EXPECT_EQ(server->envelope(static_cast<int>(i) + 1), std::string(kSender) + "\n" + kRecipient + "\n");
    }
}

TEST_F(CrashMail, OnPort465GoesOverTlsFromTheFirstByte)
{
    SmtpServerOptions options = secure_server();
    // The server speaks TLS at once here. The reporter gets no other sign of it than the port
    // number, as its remaining calls are the same as for STARTTLS.
    options.implicit_tls = true;
    options.port = 465;
    auto server = SmtpTestServer::start(options);
    if (!server)
        GTEST_SKIP() << "port 465 cannot be opened here (it needs privileges or is taken)";
    auto reporter = new_reporter();
    prepare_as_the_tool_does(*reporter, 465, kPassword, kToolSubject, write_dump("crash.dmp"));
    try {
        reporter->Send();
    } catch (const ECSmtp& failure) {
        FAIL() << failure.GetErrorText();
    }
    ASSERT_EQ(server->stored_messages().size(), 1u);
    EXPECT_EQ(read_stored_mail(server->stored_messages()[0])["subject"], kToolSubject);
}

// One way for a send to fail. The name becomes part of the test's name, so it has to consist of
// letters, digits and underscores.
struct FailedSend {
    const char* name;
    bool server_running;
    bool server_offers_tls;
    bool trust_the_server;
    const char* password;
    const char* reason;  // part of the error text that tells what went wrong
};

class CrashMailFailure : public CrashMail, public ::testing::WithParamInterface<FailedSend> {};

TEST_P(CrashMailFailure, ThrowsAReadableErrorWithoutThePasswordAndSendsNothing)
{
    const FailedSend& failure = GetParam();
    SmtpServerOptions options = secure_server();
    if (!failure.server_offers_tls) {
        // A server that would take the login in the clear.
        options.cert_file.clear();
        options.plain_login = true;
    }
    auto server = SmtpTestServer::start(options);
    ASSERT_TRUE(server);
    // Read before the server may be shut down, as the object is gone after reset. The case without
    // a server needs a port that was just in use and no longer answers.
    std::uint16_t port = server->port();
    if (!failure.server_running)
        server.reset();  // the port is closed again
    if (!failure.trust_the_server)
        setenv("FAULTPOST_CA_FILE", (*untrusted_)->ca_file.c_str(), 1);

    auto reporter = new_reporter();
    prepare_as_the_tool_does(*reporter, port, failure.password, kToolSubject, write_dump("crash.dmp"));
    std::string error;
    try {
        reporter->Send();
    } catch (const ECSmtp& thrown) {
        error = thrown.GetErrorText();
    }
    EXPECT_FALSE(error.empty()) << "Send did not throw ECSmtp";
    EXPECT_NE(error.find(failure.reason), std::string::npos) << error;
    // Two searches, because in the wrong-password case the text that was sent differs from the one
    // the server expects, and neither may show up in the error.
    EXPECT_EQ(error.find(failure.password), std::string::npos) << error;
    EXPECT_EQ(error.find(kPassword), std::string::npos) << error;
    // Empty in the case where the server was shut down, which leaves nothing to ask.
    if (server) {
        EXPECT_TRUE(server->stored_messages().empty());
        if (!failure.server_offers_tls) {
            EXPECT_EQ(server->login_attempts(), 0) << "the login went out without TLS";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashMailFailure,
    ::testing::Values(FailedSend{"WrongPassword", true, true, true, "not-the-password", "Login denied"},
                      FailedSend{"ServerDown", false, true, true, kPassword, "connect"},
                      FailedSend{"ServerWithoutStartTlsWhileALoginIsSet", true, false, true, kPassword, "STARTTLS"},
                      FailedSend{"UntrustedCertificate", true, true, false, kPassword, "certificate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CrashMail, RefusesAddressesThatWouldAddHeadersAndSendsNothing)
{
    auto server = SmtpTestServer::start(secure_server());
    ASSERT_TRUE(server);
    const std::string dump = write_dump("crash.dmp");
    const std::string bad_addresses[] = {"reports@example.test\r\nBcc: x@example.test", "a <b@example.test>",
                                         "no-at-sign", ""};
    for (const auto& address : bad_addresses) {
        SCOPED_TRACE(address);
        auto reporter = new_reporter();
        prepare_as_the_tool_does(*reporter, server->port(), kPassword, "subject", dump);
        // Replaces the valid sender set just before. The server would accept the rest of the mail,
        // so the address is the one thing wrong with it: a line break, a display form with
        // brackets, no at sign, or nothing at all.
        reporter->SetSenderAddress(address.c_str());
        EXPECT_THROW(reporter->Send(), ECSmtp);
    }
    EXPECT_TRUE(server->stored_messages().empty());
}

TEST_F(CrashMail, WithAMissingAttachmentThrowsAndSendsNothing)
{
    auto server = SmtpTestServer::start(secure_server());
    ASSERT_TRUE(server);
    auto reporter = new_reporter();
    // The folder exists but no file of this name was written. A mail without the dump must not go
    // out in its place.
    prepare_as_the_tool_does(*reporter, server->port(), kPassword, "subject", dump_folder_.file("missing.dmp"));
    EXPECT_THROW(reporter->Send(), ECSmtp);
    EXPECT_TRUE(server->stored_messages().empty());
}

} // namespace
