/*
 * Runs whole download jobs against a local server and checks what the notify window receives,
 * which file ends up in the folder and by which route the server was reached. A job posts its
 * start, a file-begin per transfer attempt, then either the channel resets and done, or a failure
 * with perhaps a channel request. Whether the relay was tried and which channel was asked for is
 * kept by the manager between jobs, so the order of jobs within a test matters. Running the
 * cleanups ends the manager and with it that memory.
 */
#include "download/data_manager.h"

#include "download/download_notify.h"
#include "job_environment.h"
#include "job_fixture.h"
#include "notify_recorder.h"
#include "child_process.h"
#include "proxy_peers.h"
#include "util/cleanup.h"
#include "util/encoding.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using jobtest::JobEnvironment;
using jobtest::Notification;

namespace {

const std::wstring kInstaller = L"QXSW_INST.exe";
constexpr const char* kDirect = "127.0.0.1";
// The relay connects from a source address of its own, so the peer the server logs tells a relayed
// request from a direct one.
const std::string kViaRelay = testsupport::kMicrosocksSourceAddress;

Notification sent_text(platform::WParam code, const std::wstring& text)
{
    return {code, 0, text};
}

Notification code(platform::WParam c, platform::LParam value = 0)
{
    return {c, value, {}};
}

class DownloadJob : public jobtest::JobFixture {};

// The failure text of a broken transfer of the installer.
bool is_transfer_failure(const Notification& n)
{
    std::wstring prefix = L"下载文件错误:";
    // The expected address stops at "?v=", since the value behind it is a time stamp that differs
    // from run to run.
    std::wstring url = util::utf8_to_wide(util::Utf8String(JobEnvironment::get().base_url().c_str())) +
                       L"QXSW_INST_21.exe?v=";
    // rfind with position 0 matches at the very start or not at all, which makes it a starts-with
    // test.
    return n.code == NOTIFY_FAILED && n.text.rfind(prefix, 0) == 0 && n.text.find(L", 地址:" + url) != std::wstring::npos;
}

// A failing job ends with the failure text and, posted before it but handled
// after it, maybe a channel request: the window may see the two either way.
void expect_failure_then(const std::vector<Notification>& got, size_t at, std::optional<Notification> request,
                         const std::function<bool(const Notification&)>& is_failure = is_transfer_failure)
{
    // Fixes the total count: at entries already checked by the caller, the failure and, if given,
    // the request. With at = 3 and a request that makes 5, so an extra notification fails the
    // test.
    ASSERT_EQ(got.size(), at + (request ? 2 : 1));
    std::vector<Notification> tail(got.begin() + static_cast<std::ptrdiff_t>(at), got.end());
    auto failure = std::find_if(tail.begin(), tail.end(), [](const Notification& n) { return n.code == NOTIFY_FAILED; });
    // Must be fatal, as the iterator is dereferenced next.
    ASSERT_NE(failure, tail.end());
    EXPECT_TRUE(is_failure(*failure)) << util::wide_to_utf8(failure->text).c_str();
    if (request) {
        EXPECT_NE(std::find(tail.begin(), tail.end(), *request), tail.end());
    }
}

TEST_F(DownloadJob, FirstJobDownloadsTheInstallerDirectly)
{
    env().serve_signed_installer();
    // The clock is read on both sides of the job, so the stamp in the address can be checked
    // against a range instead of an exact second.
    long long before = std::time(nullptr);
    auto got = run_job();
    long long after = std::time(nullptr);

    // A successful job withdraws both channel requests with the value 0 before it reports done.
    EXPECT_EQ(got, (std::vector<Notification>{code(NOTIFY_JOB_STARTED), sent_text(NOTIFY_FILE_BEGIN, kInstaller),
                                               code(NOTIFY_GREEN_CHANNEL, 0), code(NOTIFY_ENHANCED_CHANNEL, 0),
                                               code(NOTIFY_DONE)}));
    EXPECT_EQ(testsupport::read_file(installer()), testsupport::read_file(env().fixtures().signed_image()));
    // The transfer goes to the .tmp name, and the installer's name appears only through the later
    // rename.
    EXPECT_FALSE(fs::exists(folder() / "QXSW_INST.tmp"));

    auto requests = env().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].peer, kDirect);
    const std::string prefix = "/files/QXSW_INST_21.exe?v=";
    // Must hold before the next line, which skips prefix.size() characters to get at the number.
    ASSERT_EQ(requests[0].target.rfind(prefix, 0), 0u) << requests[0].target;
    long long stamp = std::atoll(requests[0].target.c_str() + prefix.size());
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(DownloadJob, VerifiedInstallerInPlaceIsTakenWithoutTransfer)
{
    fs::create_directories(folder());
    fs::copy_file(env().fixtures().signed_image(), installer());
    // The server could only give an error page, so a job that ends with done must have used the
    // file in place. No file-begin is expected, as nothing is transferred.
    env().serve_not_found();

    EXPECT_EQ(run_job(), (std::vector<Notification>{code(NOTIFY_JOB_STARTED), code(NOTIFY_GREEN_CHANNEL, 0),
                                                     code(NOTIFY_ENHANCED_CHANNEL, 0), code(NOTIFY_DONE)}));
    EXPECT_TRUE(env().requests().empty());
}

TEST_F(DownloadJob, UnverifiedFileInPlaceIsDownloadedAgain)
{
    fs::create_directories(folder());
    // A file under the right name is not enough: without a valid signature it is replaced by a
    // fresh download.
    testsupport::write_file(installer().string(), "<html>captive portal</html>");
    env().serve_signed_installer();

    auto got = run_job();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), code(NOTIFY_DONE));
    EXPECT_EQ(testsupport::read_file(installer()), testsupport::read_file(env().fixtures().signed_image()));
    EXPECT_EQ(env().requests().size(), 1u);
}

TEST_F(DownloadJob, FailingJobsFallBackToRelayThenGreenThenEnhanced)
{
    env().serve_broken_connection();

    auto first = run_job();
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[0], code(NOTIFY_JOB_STARTED));
    EXPECT_EQ(first[1], sent_text(NOTIFY_FILE_BEGIN, kInstaller));
    // Two file-begins in one job: the direct attempt, then the one through the relay.
    EXPECT_EQ(first[2], sent_text(NOTIFY_FILE_BEGIN, kInstaller));
    expect_failure_then(first, 3, code(NOTIFY_GREEN_CHANNEL, 1));
    // the second attempt went through the relay
    EXPECT_EQ(peers(), (std::vector<std::string>{kDirect, kViaRelay}));

    // Empties the server's log, so that peers() below shows the second job alone.
    env().forget_requests();
    auto second = run_job();
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(second[0], code(NOTIFY_JOB_STARTED));
    EXPECT_EQ(second[1], sent_text(NOTIFY_FILE_BEGIN, kInstaller));
    expect_failure_then(second, 2, code(NOTIFY_ENHANCED_CHANNEL, 1));
    // the relay stays the proxy for later jobs
    EXPECT_EQ(peers(), std::vector<std::string>{kViaRelay});

    auto third = run_job();
    ASSERT_GE(third.size(), 2u);
    EXPECT_EQ(third[1], sent_text(NOTIFY_FILE_BEGIN, kInstaller));
    // Both channels have been asked for by now, so the failure stands alone and exactly three
    // notifications are expected.
    expect_failure_then(third, 2, std::nullopt);
}

TEST_F(DownloadJob, SuccessResetsTheChannelRequests)
{
    env().serve_broken_connection();
    run_job();  // direct, relay, green requested

    env().serve_signed_installer();
    auto success = run_job();
    ASSERT_FALSE(success.empty());
    EXPECT_EQ(success.back(), code(NOTIFY_DONE));

    // With the verified installer still there, the next job would take it and never reach the
    // broken server.
    fs::remove(installer());
    env().serve_broken_connection();
    env().forget_requests();
    auto again = run_job();
    // one attempt only (the relay was tried already) and the green channel
    // is asked for again
    ASSERT_EQ(std::count(again.begin(), again.end(), sent_text(NOTIFY_FILE_BEGIN, kInstaller)), 1);
    // The green channel comes first again. Had the success not reset the requests, this second
    // failure would ask for the enhanced one.
    expect_failure_then(again, 2, code(NOTIFY_GREEN_CHANNEL, 1));
    EXPECT_EQ(peers(), std::vector<std::string>{kViaRelay});
}

bool is_signature_failure(const Notification& n)
{
    return n.code == NOTIFY_FAILED && n.text == L"下载的安装包签名校验失败, 文件可能已损坏或被篡改:QXSW_INST.exe";
}

TEST_F(DownloadJob, AnswerThatIsNotAVerifiedInstallerNeverTakesItsPlace)
{
    struct Case {
        const char* what;
        std::function<void()> serve;
    };
    const Case cases[] = {
        {"error page", [] { env().serve_not_found(); }},
        {"untrusted signer", [] { env().serve_file(env().fixtures().signed_by_untrusted_root()); }},
        {"changed after signing",
         [] { env().serve_file(env().fixtures().with_byte_flipped(env().fixtures().signed_image(), "flipped", 0x210)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Ending the manager also loses its window, so the recorder is attached again before the
        // next job.
        util::run_cleanups();  // a fresh manager: the relay is tried again
        manager().SetNotifyWindow(recorder_.window());
        c.serve();
        auto got = run_job();
        ASSERT_GE(got.size(), 3u);
        // Three entries come first: the start and two file-begins. The transfers themselves
        // succeed here, but a rejected signature also sends the job on to the relay before it
        // gives up.
        expect_failure_then(got, 3, code(NOTIFY_GREEN_CHANNEL, 1), is_signature_failure);
        EXPECT_FALSE(fs::exists(installer()));
    }
}

TEST_F(DownloadJob, RenameThatFailsIsReported)
{
    // A directory with something in it stands at the installer's name, and a file cannot be
    // renamed over that.
    fs::create_directories(installer() / "occupied");
    env().serve_signed_installer();
    auto got = run_job();
    ASSERT_GE(got.size(), 3u);
    expect_failure_then(got, 3, code(NOTIFY_GREEN_CHANNEL, 1), [](const Notification& n) {
        return n.text == L"重命名文件失败, 请重启计算机或关闭杀毒软件再试:QXSW_INST.exe";
    });
    // the complete download stays under its temporary name
    EXPECT_EQ(testsupport::read_file((folder() / "QXSW_INST.tmp").string()),
              testsupport::read_file(env().fixtures().signed_image()));
}

TEST_F(DownloadJob, DownloadFolderThatCannotBeMadeEndsTheJob)
{
    // A plain file occupies the folder's path, so no directory can be created there. The job ends
    // before it posts its start, hence just two notifications.
    testsupport::write_file(folder().string(), "a file where the folder should be");
    env().serve_signed_installer();
    EXPECT_EQ(run_job(),
              (std::vector<Notification>{sent_text(NOTIFY_STATUS, L"创建升级目录失败，尝试临时目录"),
                                         sent_text(NOTIFY_FAILED, L"创建升级目录失败，请尝试更换为非系统目录")}));
    EXPECT_TRUE(env().requests().empty());
}

TEST_F(DownloadJob, DownloadFolderOthersCanWriteToIsRefused)
{
    fs::create_directories(folder());
    // Opens the folder to every user. Even with a good installer on the server the job must refuse
    // it and leave no installer there.
    fs::permissions(folder(), fs::perms::all);
    env().serve_signed_installer();
    auto got = run_job();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), sent_text(NOTIFY_FAILED, L"创建升级目录失败，请尝试更换为非系统目录"));
    EXPECT_FALSE(fs::exists(installer()));
}

TEST_F(DownloadJob, StartsDuringAJobFoldIntoOneMoreJob)
{
    fs::create_directories(folder());
    fs::copy_file(env().fixtures().signed_image(), installer());
    // Holds the window at the start notification, so the first job is certainly still running when
    // the further starts arrive. The installer in place keeps both jobs free of transfers.
    recorder_.hold_at(NOTIFY_JOB_STARTED);
    manager().Start();
    ASSERT_TRUE(recorder_.wait_until_held());
    EXPECT_TRUE(manager().IsBusy());
    // Three starts while busy leave a single one pending: one running job and one more make 2, not
    // 4.
    manager().Start();
    manager().Start();
    manager().Start();
    recorder_.release();
    ASSERT_TRUE(recorder_.wait_for_jobs(2));
    // Give a wrongly counted third job the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto all = recorder_.notifications();
    EXPECT_EQ(std::count(all.begin(), all.end(), code(NOTIFY_JOB_STARTED)), 2);
}

TEST_F(DownloadJob, PendingStartRunsBeforeTheManagerEnds)
{
    fs::create_directories(folder());
    fs::copy_file(env().fixtures().signed_image(), installer());
    manager().Start();
    // Ends the manager immediately after the start. The job must still be run, not dropped, and
    // its notifications are complete once the cleanups return.
    util::run_cleanups();  // stop right behind the start
    auto all = recorder_.notifications();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], code(NOTIFY_JOB_STARTED));
    EXPECT_EQ(all[1], code(NOTIFY_GREEN_CHANNEL, 0));
}

// A process that shuts down while its transfer stalls must end at once,
// with a start pending or not: every thread gone before the handle pool,
// nothing waiting for the transfer's own 60 s limit, nothing leaked.
TEST_F(DownloadJob, ShutdownDuringAStalledTransferEndsTheProcessPromptly)
{
    env().serve_stalled_answer();
    for (const char* mode : {"single", "pending"}) {
        SCOPED_TRACE(mode);
        // Otherwise the request of the first mode would satisfy the wait of the second, and the
        // signal could arrive before the transfer began.
        env().forget_requests();
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        auto probe = testsupport::ChildProcess::start({SHUTDOWN_PROBE_PATH, mode}, options);
        ASSERT_TRUE(probe);
        ASSERT_EQ(probe->read_line(std::chrono::seconds(20)), "started");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The signal has to hit a transfer under way, so the test waits until the server has seen
        // the request.
        while (env().requests().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(env().requests().empty()) << "the transfer never reached the server";

        probe->signal(SIGUSR1);
        // Well below the 60 s limit: a process that waited for the stalled transfer would miss
        // this deadline.
        std::optional<int> status = probe->wait(std::chrono::seconds(15));
        ASSERT_TRUE(status) << "the process did not end";
        // The raw wait status is checked for both parts: a normal exit, not an end by a signal,
        // and an exit code of zero.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }
}

// The shutdown cuts the running transfer short; that ends the job at once:
// no attempt through the relay follows, and no channel is asked for.
TEST_F(DownloadJob, ATransferStoppedByTheShutdownEndsTheJobWithoutAnotherRoute)
{
    env().serve_stalled_answer();
    manager().Start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (env().requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(env().requests().empty()) << "the transfer never reached the server";

    // Stops the manager while the answer hangs; the job must take this as its end and not as a
    // route that failed.
    util::run_cleanups();
    // Whatever the job posted last has reached the window too.
    ASSERT_TRUE(recorder_.wait_for_jobs(1));
    auto all = recorder_.notifications();
    // One file-begin and, below, one direct peer: a second of either would mean that the relay was
    // tried after the stop.
    EXPECT_EQ(std::count(all.begin(), all.end(), sent_text(NOTIFY_FILE_BEGIN, kInstaller)), 1);
    for (const Notification& n : all) {
        EXPECT_NE(n, code(NOTIFY_GREEN_CHANNEL, 1));
        EXPECT_NE(n, code(NOTIFY_ENHANCED_CHANNEL, 1));
    }
    EXPECT_EQ(peers(), std::vector<std::string>{kDirect});
}

TEST_F(DownloadJob, ExtractProgressIsSentAsStatus)
{
    EXPECT_EQ(manager().OnExtractProgress(L"/tmp/pkg/data.zip", 3), 1);
    // The folder part of the path is dropped from the text, and the count 3 is passed on as the
    // number of files.
    EXPECT_EQ(recorder_.notifications(),
              std::vector<Notification>{sent_text(NOTIFY_STATUS, L"正在解压:[data.zip], 共有3个子文件，请耐心等待")});
}

TEST_F(DownloadJob, WindowProxyIsUsedWithItsHostResolved)
{
    auto socks = testsupport::start_microsocks("window-user", "window-pass");
    ASSERT_TRUE(socks);
    ProxyInfo proxy;
    // A name instead of an address, so the proxy's own host has to be resolved before it can be
    // reached.
    proxy.address = "localhost";
    proxy.port = socks->port;
    proxy.enabled = true;
    proxy.user = "window-user";
    proxy.password = "window-pass";
    proxy.type = ProxyInfo::kSocks5;
    manager().SetProxy(proxy);
    env().serve_signed_installer();
    auto got = run_job();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), code(NOTIFY_DONE));
    EXPECT_EQ(peers(), std::vector<std::string>{testsupport::kMicrosocksSourceAddress});
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Set up before the tests run, since the fixture and the helpers above rely on
    // JobEnvironment::get().
    JobEnvironment::set_up(JobEnvironment::Relay::Real);
    return RUN_ALL_TESTS();
}
