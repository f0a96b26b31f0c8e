// The update flow of the main window: the download job's notifications,
// the window's timers on a manual clock, the close guard, and the relay
// programs' reports over the real cross-process path. The binary lies in a
// folder of its own with the relay stand-in installed beside it as
// greenlink.exe and turbolinkLocal.exe; jobs run against a real HTTPS
// server and a real SOCKS5 relay.
#include "job_environment.h"
#include "main_wnd_fixture.h"
#include "net.h"
#include "temp_dir.h"
#include "test_text.h"

#include "channels/channel_state.h"
#include "kit/rich_edit.h"
#include "kit/window_messages.h"
#include "platform/files.h"
#include "platform/queue/window_registry.h"
#include "util/folders.h"
#include "util/cleanup.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <filesystem>
#include <string>

namespace {

using uitest::TestMainWnd;

std::wstring progress(int n)
{
    return L"正在下载文件:" + std::to_wstring(n) + L"%";
}

// What every case of this binary shares: private temporary and runtime
// folders, channel logins, the job's server and relay, and a port where
// nobody listens for the stand-in to report as its endpoint. Each case
// wants a process of its own, as ctest runs them: the download manager
// remembers for the life of the process which channels its jobs asked for.
class FlowSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<testsupport::TempDir>();
        const std::string runtime = folder_->file("run");
        const std::string temp = folder_->file("tmp");
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(temp);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::filesystem::permissions(temp, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::unsetenv("DISPLAY");  // the message boxes stay headless too
        ::setenv("TMPDIR", temp.c_str(), 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_USER", "green-user", 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_PASSWORD", "green-pass", 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_USER", "enhanced-user", 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_PASSWORD", "enhanced-pass", 1);
        ::setenv("QU_STANDIN_MODE", "report", 1);
        ::setenv("QU_STANDIN_PORT", std::to_string(testsupport::free_tcp_port()).c_str(), 1);
        jobtest::JobEnvironment::set_up(jobtest::JobEnvironment::Relay::Real);
    }
    void TearDown() override
    {
        util::run_cleanups();
        folder_.reset();
    }

private:
    std::unique_ptr<testsupport::TempDir> folder_;
};

const auto* const flow_settings = ::testing::AddGlobalTestEnvironment(new FlowSettings);

class UpdateFlow : public ::testing::Test {
protected:
    uitest::ManualQueue q;
    std::unique_ptr<TestMainWnd> wnd;
    // Cleared by cases that leave a stalled job behind: the process's
    // cleanup cuts it short instead.
    bool wait_for_jobs_ = true;

    void SetUp() override
    {
        // An installer that an earlier case downloaded would end this
        // case's jobs at once.
        std::filesystem::remove_all(std::string(std::getenv("TMPDIR")) + "/QXDownload_temp");
        // Any box the window shows is answered with Enter once it is up.
        q.queue.set_thread_message_handler([](const platform::Message& m) {
            if (m.message == kAnswerBox)
                platform::post_message(kit::CWindowWnd::GetActiveModal(), kit::WM_KEYDOWN, kit::VK_RETURN, 0);
        });
        reopen();
    }

    // A new window in place of the last one (one at a time: the process
    // has one mailbox for the relays' reports).
    void reopen()
    {
        wnd.reset();
        wnd = std::make_unique<TestMainWnd>();
        ASSERT_TRUE(wnd->Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0));
        q.queue.dispatch_pending();
        wnd->on_message_box = [this] { platform::post_thread_message(q.queue.thread_id(), kAnswerBox, 0, 0); };
    }

    void TearDown() override
    {
        ChannelState::Instance().StopGreen();
        ChannelState::Instance().StopEnhanced();
        wnd.reset();
        // The jobs a case started end before the next case's window exists.
        if (wait_for_jobs_)
            uitest::pump_until(q.queue, [] { return !CDataManager::GetInstance().IsBusy(); });
    }

    kit::LResult notify(kit::WParam code, kit::LParam value = 0)
    {
        return *platform::send_message(wnd->GetHWND(), WM_DOWNLOAD_NOTIFY, code, value);
    }
    kit::LResult notify_text(kit::WParam code, const std::wstring& text)
    {
        return notify(code, reinterpret_cast<kit::LParam>(text.c_str()));
    }
    bool wait_for(const std::function<bool()>& done) { return uitest::pump_until(q.queue, done); }
    bool has_status(const std::wstring& text) const
    {
        return std::find(wnd->statuses.begin(), wnd->statuses.end(), text) != wnd->statuses.end();
    }

    static constexpr platform::MessageId kAnswerBox = platform::WM_USER + 900;
};

TEST_F(UpdateFlow, EachNotificationCodeChangesWhatItsRowSaysAndClearsTheTooltip)
{
    const std::wstring text = L"服务器繁忙";
    struct Case {
        const char* name;
        kit::WParam code;
        kit::LParam value;
        std::wstring status;      // expected status afterwards
        int bar;                  // expected progress bar afterwards
        std::wstring announcement;
    } cases[] = {
        {"file begin: nothing but the common step", NOTIFY_FILE_BEGIN, 0, L"旧文本", 7, L""},
        {"extracting", 101, 0, L"正在解压资源文件", 7, L""},
        {"progress", 102, 42, progress(42), 42, L""},
        {"text", 103, 1, text, 7, L""},
        {"status", NOTIFY_STATUS, 1, text, 7, L""},
        {"announcement", 110, 1, L"旧文本", 7, text},
        {"unknown 107", 107, 0, L"旧文本", 7, L""},
        {"unknown 109", 109, 0, L"旧文本", 7, L""},
        {"below the range", 99, 0, L"旧文本", 7, L""},
        {"above the range", 114, 0, L"旧文本", 7, L""},
    };
    auto* announcement = wnd->find<kit::CRichEditUI>(L"AnnouncementNews");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wnd->SetStatusText(L"旧文本");
        wnd->progress()->SetValue(7);
        announcement->SetText(L"");
        wnd->find(L"UpdateNews")->SetToolTip(L"先前的错误");
        kit::LParam value = c.value == 1 ? reinterpret_cast<kit::LParam>(text.c_str()) : c.value;
        EXPECT_EQ(notify(c.code, value), 0);
        EXPECT_EQ(wnd->status(), c.status);
        EXPECT_EQ(wnd->progress()->GetValue(), c.bar);
        EXPECT_EQ(announcement->GetText().str(), c.announcement);
        EXPECT_EQ(wnd->tooltip(), L"");
    }
}

TEST_F(UpdateFlow, AFailureShowsItsTextAsStatusAndTooltipTurnsIdleAndStopsTheProgress)
{
    const std::wstring error(200, L'错');
    for (kit::WParam code : {kit::WParam(NOTIFY_FAILED), kit::WParam(104)}) {
        SCOPED_TRACE(code);
        wnd->SetBusy();
        notify(NOTIFY_JOB_STARTED);
        q.advance(1000);
        ASSERT_EQ(wnd->status(), progress(3));
        notify_text(code, error);
        EXPECT_EQ(wnd->status(), error);
        EXPECT_EQ(wnd->tooltip(), error);
        EXPECT_TRUE(wnd->find(L"UpdateBtn")->IsEnabled());
        // The error stays for the user to read.
        q.advance(3000);
        EXPECT_EQ(wnd->status(), error);
        EXPECT_EQ(wnd->tooltip(), error);
        // The next notification of any code clears the tooltip.
        notify(NOTIFY_FILE_BEGIN);
        EXPECT_EQ(wnd->tooltip(), L"");
    }
}

// The relay programs are installed beside this binary: a request that
// really starts one clears the failed job's tooltip like any other code.
TEST_F(UpdateFlow, AChannelRequestWhoseProgramIsInstalledClearsTheTooltip)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    for (kit::WParam code : {kit::WParam(NOTIFY_GREEN_CHANNEL), kit::WParam(NOTIFY_ENHANCED_CHANNEL)}) {
        SCOPED_TRACE(code);
        reopen();
        notify_text(NOTIFY_FAILED, L"下载失败");
        ASSERT_EQ(wnd->tooltip(), L"下载失败");
        notify(code, 1);
        EXPECT_TRUE(wnd->is_green_starting() || wnd->is_enhanced_starting());
        EXPECT_EQ(wnd->tooltip(), L"");
        ChannelState::Instance().StopGreen();
        ChannelState::Instance().StopEnhanced();
    }
}

TEST_F(UpdateFlow, TheSimulatedProgressClimbsThreePercentASecondAndHoldsAt96)
{
    notify(NOTIFY_JOB_STARTED);
    for (int n = 3; n <= 96; n += 3) {
        q.advance(1000);
        ASSERT_EQ(wnd->status(), progress(n));
        ASSERT_EQ(wnd->progress()->GetValue(), n);
    }
    q.advance(10000);
    EXPECT_EQ(wnd->status(), progress(96));
    EXPECT_EQ(wnd->progress()->GetValue(), 96);
    // Every job counts from 0 again.
    notify(NOTIFY_JOB_STARTED);
    q.advance(1000);
    EXPECT_EQ(wnd->status(), progress(3));
    EXPECT_EQ(wnd->progress()->GetValue(), 3);
}

TEST_F(UpdateFlow, ADoubleClickOnTheCaptionChangesNothing)
{
    const kit::Rect before = wnd->headless()->frame();
    EXPECT_EQ(*platform::send_message(wnd->GetHWND(), kit::WM_NCLBUTTONDBLCLK, kit::HTCAPTION, 0), 0);
    platform::send_message(wnd->GetHWND(), kit::WM_LBUTTONDBLCLK, 0, kit::make_point_lparam(100, 280));
    q.queue.dispatch_pending();
    EXPECT_EQ(wnd->headless()->frame(), before);
    EXPECT_FALSE(wnd->headless()->is_minimized());
    EXPECT_TRUE(platform::is_window(wnd->GetHWND()));
}

TEST_F(UpdateFlow, AFirstJobThatSucceedsCountsUpShows100AndClosesTheWindowByItself)
{
    jobtest::JobEnvironment::get().serve_signed_installer();
    platform::WindowHandle handle = wnd->GetHWND();
    wnd->StartDownload();
    ASSERT_TRUE(wait_for([&] { return !platform::is_window(handle) || wnd->count(NOTIFY_JOB_STARTED) == 1; }));
    ASSERT_TRUE(wait_for([&] { return !platform::is_window(handle); }));
    EXPECT_EQ(wnd->count(NOTIFY_DONE), 1u);
    EXPECT_EQ(wnd->status(), progress(100));
    EXPECT_EQ(wnd->progress()->GetValue(), 100);
    // The close that follows the job's end is never refused, even while
    // the manager's busy flag lags behind.
    EXPECT_TRUE(wnd->boxes.empty());
}

TEST_F(UpdateFlow, ClosingWhileAJobRunsShowsTheRefusalBoxAndTheJobGoesOn)
{
    jobtest::JobEnvironment::get().serve_stalled_answer();
    wait_for_jobs_ = false;
    wnd->StartDownload();
    ASSERT_TRUE(wait_for([&] { return wnd->count(NOTIFY_FILE_BEGIN) == 1; }));
    ASSERT_TRUE(CDataManager::GetInstance().IsBusy());
    wnd->PostMessage(platform::WM_CLOSE, 1, 0);
    q.queue.dispatch_pending();
    ASSERT_EQ(wnd->boxes.size(), 1u);
    EXPECT_EQ(wnd->boxes[0].first, L"提示");
    EXPECT_EQ(wnd->boxes[0].second, L"正在下载安装程序，请不要关闭程序");
    EXPECT_TRUE(platform::is_window(wnd->GetHWND()));
    EXPECT_TRUE(CDataManager::GetInstance().IsBusy());
    EXPECT_FALSE(wnd->find(L"UpdateBtn")->IsEnabled());
}

// Ends whatever modal window is up if the case has not finished within a
// while, so that a window left behind fails the case instead of hanging it.
class ModalRescue {
public:
    static constexpr platform::MessageId kRescue = platform::WM_USER + 901;

    ModalRescue(platform::ThreadId ui, std::chrono::seconds after)
        : timer_([this, ui, after] {
              std::unique_lock lock(mutex_);
              if (!done_changed_.wait_for(lock, after, [this] { return done_; }))
                  platform::post_thread_message(ui, kRescue, 0, 0);
          })
    {
    }
    ~ModalRescue()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        timer_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread timer_;
};

// A close request (a signal's, as at logout) that reaches the window while
// its settings window runs modally: when the guard lets it pass, the
// settings end as their cancel ends them (nothing written) and the window
// closes after them; when the guard holds, it answers as it always does and
// the settings stay. The status goes to a stream, so the guard's answer is
// a line, not a box.
TEST_F(UpdateFlow, ACloseRequestWhileTheSettingsAreOpenEndsThemFirstOrMeetsTheGuard)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    constexpr platform::MessageId kCloseSettings = platform::WM_USER + 902;
    struct Case {
        const char* name;
        std::function<void()> enter;
        bool closes;
    } cases[] = {
        {"idle", [] {}, true},
        // The settings are then closed by hand, after the request.
        {"green starting", [&] { notify(NOTIFY_GREEN_CHANNEL, 1); }, false},
    };
    const std::string config = platform::native_path(util::module_dir()) + "sys/config.ini";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        testsupport::TempDir folder;
        std::FILE* echo = std::fopen(folder.file("status.txt").c_str(), "w");
        ASSERT_TRUE(echo);
        wnd->EchoStatusTo(echo);
        c.enter();
        const std::string config_before = testsupport::read_file(config);

        bool rescued = false;
        q.queue.set_thread_message_handler([&](const platform::Message& m) {
            platform::WindowHandle modal = kit::CWindowWnd::GetActiveModal();
            if (m.message == ModalRescue::kRescue)
                rescued = true;
            if ((m.message == ModalRescue::kRescue || m.message == kCloseSettings) && modal != wnd->GetHWND())
                platform::post_message(modal, platform::WM_CLOSE, kit::IDCANCEL, 0);
        });
        const platform::WindowHandle handle = wnd->GetHWND();
        {
            ModalRescue rescue(q.queue.thread_id(), std::chrono::seconds(5));
            // Taken up by the settings window's modal loop.
            wnd->PostMessage(platform::WM_CLOSE, 1, 0);
            if (!c.closes)
                platform::post_thread_message(q.queue.thread_id(), kCloseSettings, 0, 0);
            kit::TNotifyUI click;
            click.nType = kit::NotifyClick;
            wnd->OnSettingClick(click);
            q.queue.dispatch_pending();
        }
        std::fclose(echo);
        EXPECT_FALSE(rescued) << "the settings window outlived the close request";
        EXPECT_EQ(platform::is_window(handle), !c.closes);
        EXPECT_FALSE(kit::CWindowWnd::GetActiveModal());
        EXPECT_EQ(wnd->boxes.size(), c.closes ? 0u : 1u);
        EXPECT_EQ(testsupport::read_file(config), config_before) << "the settings wrote config.ini";
        ChannelState::Instance().StopGreen();
    }
}

TEST_F(UpdateFlow, ClosingWhileAChannelStartsIsRefusedAndAfterAFailureAllowed)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    const std::wstring failed = L"下载失败";
    struct Case {
        const char* name;
        std::function<void()> enter;
        bool refused;
    } cases[] = {
        {"after a failed job", [&] { notify_text(NOTIFY_FAILED, failed); }, false},
        {"green starting", [&] { notify(NOTIFY_GREEN_CHANNEL, 1); }, true},
        {"enhanced starting", [&] { notify(NOTIFY_ENHANCED_CHANNEL, 1); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        c.enter();
        wnd->PostMessage(platform::WM_CLOSE, 1, 0);
        q.queue.dispatch_pending();
        EXPECT_EQ(platform::is_window(wnd->GetHWND()), c.refused);
        EXPECT_EQ(wnd->boxes.size(), c.refused ? 1u : 0u);
        ChannelState::Instance().StopGreen();
        ChannelState::Instance().StopEnhanced();
    }
}

// The whole order over a run that nothing carries: direct, then the relay
// server, then green through the stand-in's endpoint, then enhanced; after
// that the window stays idle with the last error.
TEST_F(UpdateFlow, AFailingRunClimbsRelayGreenAndEnhancedThenStaysIdle)
{
    jobtest::JobEnvironment::get().serve_not_found();
    const int stand_in_port = std::atoi(std::getenv("QU_STANDIN_PORT"));
    std::vector<int> proxy_ports;
    wnd->on_notify = [&](TestMainWnd& w, kit::WParam code) {
        if (code == NOTIFY_JOB_STARTED)
            proxy_ports.push_back(w.GetProxy().port);
    };
    wnd->StartDownload();
    ASSERT_TRUE(wait_for([&] { return wnd->count(NOTIFY_FAILED) == 3; }));
    // No time passed on the window's clock: every step came from a job or a
    // relay's report.
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 3u);
    EXPECT_EQ(wnd->count(NOTIFY_GREEN_CHANNEL), 1u);
    EXPECT_EQ(wnd->count(NOTIFY_ENHANCED_CHANNEL), 1u);
    EXPECT_EQ(proxy_ports, (std::vector<int>{0, stand_in_port, stand_in_port}));
    for (const wchar_t* text : {L"尝试启动绿色通道，请不要关闭窗口！", L"绿色通道程序开始启动！",
                                L"绿色通道启动成功，自动尝试升级！", L"尝试启动增强通道，请不要关闭窗口！",
                                L"增强通道启动成功，请关闭窗口尝试登录！"})
        EXPECT_TRUE(has_status(text)) << testsupport::utf8(text);
    // The enhanced start stopped the green program first.
    EXPECT_TRUE(ChannelState::Instance().green_process().empty());
    EXPECT_FALSE(ChannelState::Instance().enhanced_process().empty());
    EXPECT_FALSE(wnd->is_green_starting());
    EXPECT_FALSE(wnd->is_enhanced_starting());
    // A fourth failure asks for nothing more; the window waits, idle.
    q.advance(10000);
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 3u);
    EXPECT_TRUE(wnd->find(L"UpdateBtn")->IsEnabled());
    EXPECT_EQ(wnd->tooltip(), wnd->status());
}

// The jobs these cases restart stall, so that no job's end asks for a
// channel while the timers are watched.
TEST_F(UpdateFlow, AChannelThatDoesNotReportTimesOutAfterFiveSeconds)
{
    jobtest::JobEnvironment::get().serve_stalled_answer();
    wait_for_jobs_ = false;
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    struct Case {
        const char* name;
        kit::WParam request;
        const wchar_t* starting;
        const wchar_t* timed_out;
        bool restarts;  // the time-out starts the job again (busy state)
    } cases[] = {
        {"green", NOTIFY_GREEN_CHANNEL, L"尝试启动绿色通道，请不要关闭窗口！", L"绿色通道启动超时，启动增强通道。", true},
        {"enhanced", NOTIFY_ENHANCED_CHANNEL, L"尝试启动增强通道，请不要关闭窗口！",
         L"增强通道启动超时，请重新尝试或者联系您的客服。", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wnd->SetIdle();
        wnd->statuses.clear();
        notify(c.request, 1);
        EXPECT_EQ(wnd->status(), c.starting);
        q.advance(4990);
        EXPECT_FALSE(has_status(c.timed_out));
        q.advance(10);
        EXPECT_TRUE(has_status(c.timed_out));
        EXPECT_FALSE(wnd->is_green_starting() || wnd->is_enhanced_starting());
        EXPECT_EQ(wnd->find(L"UpdateBtn")->IsEnabled(), !c.restarts);
        // Each start timer fires once.
        const std::size_t shown = std::count(wnd->statuses.begin(), wnd->statuses.end(), std::wstring(c.timed_out));
        q.advance(5000);
        EXPECT_EQ(std::count(wnd->statuses.begin(), wnd->statuses.end(), std::wstring(c.timed_out)), shown);
    }
    ASSERT_TRUE(wait_for([&] { return wnd->count(NOTIFY_JOB_STARTED) == 1; }));
}

TEST_F(UpdateFlow, AReportOfPort0FailsTheStartAndTheTimeOutStillFollows)
{
    jobtest::JobEnvironment::get().serve_stalled_answer();
    wait_for_jobs_ = false;
    ::setenv("QU_STANDIN_PORT", "0", 1);

    // Green: the failure restarts the job at once, the time-out once more.
    notify(NOTIFY_GREEN_CHANNEL, 1);
    ASSERT_TRUE(wait_for([&] { return has_status(L"绿色通道启动失败, 启动增强通道。"); }));
    EXPECT_TRUE(has_status(L"绿色通道程序开始启动！"));
    EXPECT_FALSE(wnd->find(L"UpdateBtn")->IsEnabled());
    ASSERT_TRUE(wait_for([&] { return wnd->count(NOTIFY_JOB_STARTED) == 1; }));
    EXPECT_TRUE(wnd->is_green_starting());
    q.advance(5000);
    EXPECT_TRUE(has_status(L"绿色通道启动超时，启动增强通道。"));
    EXPECT_FALSE(wnd->is_green_starting());

    // Enhanced: the failure text, then the time-out leaves the window idle.
    notify(NOTIFY_ENHANCED_CHANNEL, 1);
    ASSERT_TRUE(wait_for([&] { return has_status(L"增强通道启动失败, 请联系您的客服。"); }));
    EXPECT_TRUE(wnd->is_enhanced_starting());
    q.advance(5000);
    EXPECT_TRUE(has_status(L"增强通道启动超时，请重新尝试或者联系您的客服。"));
    EXPECT_FALSE(wnd->is_enhanced_starting());
    EXPECT_TRUE(wnd->find(L"UpdateBtn")->IsEnabled());
}

TEST_F(UpdateFlow, AGreenStartThatCannotBeMadeLeavesTheWindowIdleWithoutANewJob)
{
    // An upstream whose command line would pass the launcher's limit.
    ProxyInfo upstream;
    upstream.address = util::GbkString(500, 'h');
    upstream.user = util::GbkString(500, 'u');
    upstream.password = util::GbkString(500, 'p');
    upstream.port = 3128;
    upstream.type = ProxyInfo::kHttp;
    upstream.enabled = true;
    wnd->set_proxy(upstream);
    wnd->SetBusy();
    notify(NOTIFY_GREEN_CHANNEL, 1);
    EXPECT_EQ(wnd->status(), L"绿色通道启动失败！");
    EXPECT_TRUE(wnd->find(L"UpdateBtn")->IsEnabled());
    EXPECT_FALSE(wnd->is_green_starting());
    q.advance(6000);
    EXPECT_EQ(wnd->status(), L"绿色通道启动失败！");
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 0u);
}

TEST_F(UpdateFlow, ReportsFromAnythingButTheStartedRelayAreIgnored)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    notify(NOTIFY_GREEN_CHANNEL, 1);
    ASSERT_TRUE(wnd->is_green_starting());
    const std::string report = "qxsocks:1080";
    platform::CopyDataStruct data;
    data.cbData = static_cast<std::uint32_t>(report.size());
    data.lpData = report.data();
    platform::send_message(wnd->GetHWND(), platform::WM_COPYDATA, 0, reinterpret_cast<kit::LParam>(&data));
    platform::send_message(wnd->GetHWND(), kEnhancedReportMessage, 1080, 77);
    EXPECT_EQ(wnd->status(), L"尝试启动绿色通道，请不要关闭窗口！");
    EXPECT_TRUE(wnd->is_green_starting());
    EXPECT_EQ(wnd->GetProxy().type, ProxyInfo::kNone);
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 0u);
}

} // namespace
