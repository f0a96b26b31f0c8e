#include "test_text.h"
#include "main_wnd_fixture.h"
#include "net.h"
#include "temp_dir.h"

#include "kit/gif_decoder.h"
#include "kit/gif_file.h"
#include "kit/image_decode.h"
#include "kit/image_ref.h"
#include "kit/option.h"
#include "kit/resource_store.h"
#include "kit/rich_edit.h"
#include "platform/queue/window_registry.h"
#include "util/cleanup.h"
#include "util/encoding.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <thread>

namespace {

using uitest::TestMainWnd;

// Every frame of the GIF decodes to its end.
bool decodes_whole(std::span<const std::uint8_t> bytes, const kit::GifFile& gif)
{
    kit::GifDecoder decoder(bytes, gif);
    for (std::size_t i = 0; i < gif.frames.size(); ++i)
        if (!decoder.picture(i) || !decoder.is_whole(i))
            return false;
    return true;
}

// Download jobs of these tests end at once: the installer server and the
// relay are loopback ports where nobody listens, and the download folder
// is a temporary one.
class JobSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder_ = std::make_unique<testsupport::TempDir>();
        std::string closed = std::to_string(testsupport::free_tcp_port());
        ::setenv("TMPDIR", folder_->path().c_str(), 1);
        ::setenv("QUPDATE_INSTALLER_BASE_URL", ("http://127.0.0.1:" + closed + "/").c_str(), 1);
        ::setenv("QUPDATE_RELAY_SERVER_HOST", "127.0.0.1", 1);
        ::setenv("QUPDATE_RELAY_SERVER_PORT", closed.c_str(), 1);
    }
    void TearDown() override
    {
        // Ends the download worker (and the other singletons) while the
        // folder it uses still exists.
        util::run_cleanups();
        folder_.reset();
    }

private:
    std::unique_ptr<testsupport::TempDir> folder_;
};

const auto* const job_settings = ::testing::AddGlobalTestEnvironment(new JobSettings);

class MainWindow : public ::testing::Test {
protected:
    uitest::ManualQueue q;

    // `dispatch` false: the window as its creation left it, before any
    // message of a job started meanwhile was handled.
    std::unique_ptr<TestMainWnd> open(std::wstring_view account = {}, std::wstring_view password = {},
                                      bool dispatch = true)
    {
        auto wnd = std::make_unique<TestMainWnd>();
        wnd->SetAccount(account);
        wnd->SetPassword(password);
        EXPECT_TRUE(wnd->Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0)) << testsupport::utf8(wnd->GetCreateError());
        if (dispatch)
            q.queue.dispatch_pending();
        return wnd;
    }

    void TearDown() override
    {
        // Jobs started by a test end before the next test's window exists.
        auto quiet_since = std::chrono::steady_clock::now();
        auto deadline = quiet_since + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            q.queue.dispatch_pending();
            if (CDataManager::GetInstance().IsBusy())
                quiet_since = std::chrono::steady_clock::now();
            else if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(100))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST_F(MainWindow, BuildsFromLayout101WithEveryNamedControl)
{
    auto wnd = open();
    struct Case {
        const wchar_t* name;
        const wchar_t* kind;
    } cases[] = {
        {L"GifAnim", L"GifAnim"},           {L"minbtn", L"Button"},        {L"CloseBtn", L"Button"},
        {L"UpdateNews", L"Label"},          {L"UpdateProgress", L"Progress"}, {L"root", L"HorizontalLayout"},
        {L"header", L"HorizontalLayout"},   {L"ComSettingBtn", L"Button"}, {L"BgLogTextLabel", L"Label"},
        {L"EditProcess", L"VerticalLayout"}, {L"AcountEdit", L"Edit"},      {L"PasswordEdit", L"Edit"},
        {L"OpenSoftWareChkBox", L"CheckBox"}, {L"UpdateProcess", L"VerticalLayout"}, {L"GifAnim1", L"GifAnim"},
        {L"Btns", L"VerticalLayout"},       {L"UpdateBtn", L"Button"},     {L"ExitBtn", L"Button"},
        {L"AnnouncementNews", L"RichEdit"}, {L"RetryGlyphBtn", L"Button"}, {L"SettingGlyphBtn", L"Button"},
    };
    for (const Case& c : cases) {
        kit::CControlUI* control = wnd->find(c.name);
        std::string name(c.name, c.name + wcslen(c.name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_NE(control->GetInterface(c.kind), nullptr) << name;
    }
    EXPECT_EQ(wnd->pm().GetInitSize(), (kit::Size{540, 360}));
    EXPECT_EQ(wnd->pm().GetRoundCorner(), (kit::Size{3, 3}));
    EXPECT_EQ(wnd->GetWindowClassName(), L"MainWnd");
    EXPECT_EQ(wnd->GetSkinFile(), L"101");
    // The layout's styles are shared by controls of several kinds, and a
    // kind ignores what it has no use for; anything else would be a fault
    // of the layout (an unknown element or style, a misplaced child).
    for (const std::wstring& warning : wnd->pm().GetWarnings())
    {
        bool ignored_attribute = warning.find(L"的属性不适用或无效") != std::wstring::npos ||
                                 warning.find(L"未知属性或无效值 playonce") != std::wstring::npos;
        EXPECT_TRUE(ignored_attribute) << std::string(util::bytes_of(util::wide_to_utf8(warning)));
    }
}

TEST(Layout101, EveryImageItNamesIsAResourceThatDecodes)
{
    std::span<const std::uint8_t> xml = kit::ResourceStore::instance().find(101, L"xml");
    ASSERT_FALSE(xml.empty());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(xml.data(), xml.size()));
    int images = 0;
    for (pugi::xpath_node found : doc.select_nodes("//@*")) {
        std::string name = found.attribute().name();
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (name.size() < 5 || name.compare(name.size() - 5, 5, "image") != 0 || name == "optimizeimage")
            continue;
        std::wstring text = util::utf8_to_wide(util::Utf8String(found.attribute().value()));
        std::wstring error;
        std::optional<kit::ImageRef> ref = kit::parse_image_ref(text, error);
        ASSERT_TRUE(ref) << found.attribute().value();
        ASSERT_TRUE(ref->resource_id()) << found.attribute().value();
        std::span<const std::uint8_t> bytes = kit::ResourceStore::instance().find(*ref->resource_id(), ref->type);
        if (kit::equals_ignoring_case(ref->type, L"GIF")) {
            kit::GifFile gif;
            EXPECT_TRUE(kit::read_gif(bytes, gif) && decodes_whole(bytes, gif)) << found.attribute().value();
        } else {
            EXPECT_TRUE(kit::decode_png(bytes)) << found.attribute().value();
        }
        ++images;
    }
    EXPECT_GT(images, 0);
}

// The tool's cleanup list destroys the tool's singletons; the resources
// compiled into the program belong to the kit and stay.
TEST(EmbeddedResources, OutliveTheToolsCleanup)
{
    ASSERT_FALSE(kit::ResourceStore::instance().find(101, L"xml").empty());
    util::run_cleanups();
    EXPECT_FALSE(kit::ResourceStore::instance().find(101, L"xml").empty());
}

TEST_F(MainWindow, TheTopStripShowsItsControlsWhereTheLayoutPutsThem)
{
    auto wnd = open();
    wnd->pm().Paint();
    struct Case {
        const wchar_t* name;
        kit::Rect expected;
    } cases[] = {
        {L"GifAnim", {0, 0, 540, 360}},     {L"minbtn", {472, 8, 496, 32}},
        {L"CloseBtn", {506, 8, 530, 32}},   {L"UpdateNews", {20, 254, 530, 304}},
        {L"UpdateProgress", {20, 304, 520, 320}},
        // Beside the minimise button, ten pixels apart like it and the close button.
        {L"RetryGlyphBtn", {404, 8, 428, 32}}, {L"SettingGlyphBtn", {438, 8, 462, 32}},
    };
    for (const Case& c : cases) {
        kit::CControlUI* control = wnd->find(c.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetPos(), c.expected) << std::string(c.name, c.name + wcslen(c.name));
        EXPECT_TRUE(control->IsVisible());
    }
    // The panel with the account fields and the buttons stays hidden, and
    // so does everything in it.
    for (const wchar_t* hidden : {L"root", L"UpdateBtn", L"AcountEdit", L"ComSettingBtn", L"GifAnim1"})
        EXPECT_FALSE(wnd->find(hidden)->IsVisible()) << std::string(hidden, hidden + wcslen(hidden));
    EXPECT_FALSE(wnd->find(L"ExitBtn")->IsOwnVisible());
    EXPECT_FALSE(wnd->find(L"AnnouncementNews")->IsOwnVisible());
}

TEST_F(MainWindow, TheTitleRowsGlyphButtonsNameWhatTheyDoInTheirTooltips)
{
    auto wnd = open();
    EXPECT_EQ(wnd->find(L"RetryGlyphBtn")->GetToolTip().str(), L"重试");
    EXPECT_EQ(wnd->find(L"SettingGlyphBtn")->GetToolTip().str(), L"通讯设置");
}

TEST_F(MainWindow, InitialisationStopsTheBackgroundAndPreparesTheControls)
{
    auto wnd = open();
    EXPECT_FALSE(wnd->gif()->IsPlaying());
    EXPECT_EQ(wnd->gif()->GetFrameCount(), 35u);
    EXPECT_EQ(wnd->progress()->GetValue(), 0);
    EXPECT_TRUE(wnd->find<kit::COptionUI>(L"OpenSoftWareChkBox")->IsSelected());
    EXPECT_EQ(wnd->pm().GetFocus(), nullptr);  // UpdateBtn is hidden, so it cannot take the focus
    // The hidden panel's animation loads and plays on its own.
    auto* small = static_cast<kit::CGifAnimUI*>(wnd->find(L"GifAnim1"));
    EXPECT_EQ(small->GetFrameCount(), 75u);
    EXPECT_TRUE(small->IsPlaying());
    EXPECT_FALSE(wnd->IsAutoStart());
}

TEST_F(MainWindow, BusyAndIdleSwitchTheFourControls)
{
    auto wnd = open();
    struct State {
        const char* name;
        std::function<void()> enter;
        bool update_enabled, process_visible, edit_visible, setting_visible;
    } states[] = {
        {"busy", [&] { wnd->SetBusy(); }, false, true, false, false},
        {"idle", [&] { wnd->SetIdle(); }, true, false, true, true},
        {"busy again", [&] { wnd->SetBusy(); }, false, true, false, false},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        s.enter();
        EXPECT_EQ(wnd->find(L"UpdateBtn")->IsEnabled(), s.update_enabled);
        EXPECT_EQ(wnd->find(L"UpdateProcess")->IsOwnVisible(), s.process_visible);
        EXPECT_EQ(wnd->find(L"EditProcess")->IsOwnVisible(), s.edit_visible);
        EXPECT_EQ(wnd->find(L"ComSettingBtn")->IsOwnVisible(), s.setting_visible);
    }
}

TEST_F(MainWindow, TheRetryGlyphStartsAJobLikeTheUpdateButtonAndBothGlyphsHideUntilItEnds)
{
    auto wnd = open();
    wnd->pm().Paint();
    kit::Point retry = uitest::centre(wnd->find(L"RetryGlyphBtn"));
    auto clicks_on = [&](const wchar_t* name) {
        return std::count(wnd->notes.begin(), wnd->notes.end(), std::make_pair(int(kit::NotifyClick), std::wstring(name)));
    };
    auto glyphs_shown = [&] {
        return wnd->find(L"RetryGlyphBtn")->IsVisible() && wnd->find(L"SettingGlyphBtn")->IsVisible();
    };
    auto glyphs_hidden = [&] {
        return !wnd->find(L"RetryGlyphBtn")->IsVisible() && !wnd->find(L"SettingGlyphBtn")->IsVisible();
    };
    ASSERT_TRUE(glyphs_shown());
    ASSERT_FALSE(wnd->gif()->IsPlaying());

    uitest::click(wnd->GetHWND(), retry.x, retry.y);
    ASSERT_EQ(clicks_on(L"RetryGlyphBtn"), 1);
    // What the update button's click does: the busy state, the animation, a job.
    EXPECT_TRUE(wnd->gif()->IsPlaying());
    EXPECT_FALSE(wnd->find(L"UpdateBtn")->IsEnabled());
    ASSERT_TRUE(glyphs_hidden());
    EXPECT_FALSE(wnd->find(L"ComSettingBtn")->IsOwnVisible());
    // Hidden, the glyph takes no click where it was.
    wnd->pm().Paint();
    uitest::click(wnd->GetHWND(), retry.x, retry.y);
    EXPECT_EQ(clicks_on(L"RetryGlyphBtn"), 1);

    // The job fails at once (nobody listens); the idle state shows both again.
    ASSERT_TRUE(uitest::pump_until(q.queue, [&] {
        return wnd->count(NOTIFY_FAILED) == 1 && !CDataManager::GetInstance().IsBusy();
    }));
    q.queue.dispatch_pending();
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 1u);
    EXPECT_TRUE(glyphs_shown());
    EXPECT_TRUE(wnd->find(L"UpdateBtn")->IsEnabled());
}

constexpr platform::MessageId kLookForSettings = platform::WM_USER + 0x51;

// The main window, noting from inside the modal loop of a window it opened
// the size of that window, then closing it.
class SettingsWatchingWnd : public TestMainWnd {
public:
    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override
    {
        if (msg != kLookForSettings)
            return TestMainWnd::HandleCustomMessage(msg, wParam, lParam, handled);
        handled = true;
        platform::WindowHandle modal = kit::CWindowWnd::GetActiveModal();
        if (modal && modal != GetHWND()) {
            kit::Rect frame;
            platform::send_message(modal, kit::WM_KIT_QUERY_FRAME, 0, reinterpret_cast<kit::LParam>(&frame));
            opened.push_back(kit::Size{frame.width(), frame.height()});
            platform::post_message(modal, platform::WM_CLOSE, 0, 0);
        } else if (expecting && ++tries < 1000) {
            // Handled before the window's modal loop began.
            PostMessage(kLookForSettings);
        }
        return 0;
    }
    // Sends `input` with the watcher waiting in the queue; returns the sizes
    // of the windows it opened (and that were closed again).
    std::vector<kit::Size> open_by(const std::function<void()>& input, platform::MessageQueue& queue)
    {
        opened.clear();
        tries = 0;
        PostMessage(kLookForSettings);
        expecting = true;
        input();
        expecting = false;
        queue.dispatch_pending();
        return opened;
    }

private:
    std::vector<kit::Size> opened;
    bool expecting = false;
    int tries = 0;
};

TEST_F(MainWindow, TheSettingsGlyphAndF2OpenTheSettingsWindowOnlyWhileIdle)
{
    const kit::Size settings_window{324, 482};
    struct Case {
        const char* what;
        bool busy;
        bool by_key;
        bool opens;
    } cases[] = {
        {"the glyph clicked while idle", false, false, true},
        {"F2 while idle", false, true, true},
        {"F2 while busy", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsWatchingWnd wnd;
        ASSERT_TRUE(wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0));
        q.queue.dispatch_pending();
        wnd.pm().Paint();
        kit::Point glyph = uitest::centre(wnd.find(L"SettingGlyphBtn"));
        if (c.busy)
            wnd.StartDownload();  // as the retry glyph does; its end is not handled before the key
        std::vector<kit::Size> opened = wnd.open_by(
            [&] {
                if (c.by_key)
                    platform::send_message(wnd.GetHWND(), kit::WM_KEYDOWN, kit::VK_F2, 0);
                else
                    uitest::click(wnd.GetHWND(), glyph.x, glyph.y);
            },
            q.queue);
        if (c.opens) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened.front(), settings_window);
        } else {
            EXPECT_TRUE(opened.empty());
        }
        // The main window takes input again once the settings window is gone.
        EXPECT_TRUE(wnd.pm().IsInputEnabled());
        EXPECT_EQ(std::count(wnd.notes.begin(), wnd.notes.end(),
                             std::make_pair(int(kit::NotifyClick), std::wstring(L"SettingGlyphBtn"))),
                  c.opens ? 1 : 0);
        TearDown();
    }
}

TEST_F(MainWindow, EnterClicksTheUpdateButtonEvenWhileItIsDisabled)
{
    auto wnd = open();
    wnd->SetBusy();
    ASSERT_FALSE(wnd->find(L"UpdateBtn")->IsEnabled());
    ASSERT_FALSE(wnd->gif()->IsPlaying());
    platform::send_message(wnd->GetHWND(), kit::WM_KEYDOWN, kit::VK_RETURN, 0);
    EXPECT_EQ(std::count(wnd->notes.begin(), wnd->notes.end(), std::make_pair(int(kit::NotifyClick), std::wstring(L"UpdateBtn"))), 1);
    // The click started a job and the animation.
    EXPECT_TRUE(wnd->gif()->IsPlaying());
    EXPECT_TRUE(uitest::pump_until(q.queue, [&] { return wnd->count(NOTIFY_FAILED) == 1; }));
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 1u);
}

TEST_F(MainWindow, EscapeLeavesTheWindowOpen)
{
    auto wnd = open();
    platform::send_message(wnd->GetHWND(), kit::WM_KEYDOWN, kit::VK_ESCAPE, 0);
    q.queue.dispatch_pending();
    EXPECT_TRUE(platform::is_window(wnd->GetHWND()));
    for (const auto& note : wnd->notes)
        EXPECT_NE(note.first, kit::NotifyClick);
}

TEST_F(MainWindow, TheMinimiseButtonMinimises)
{
    auto wnd = open();
    wnd->pm().Paint();
    kit::Point at = uitest::centre(wnd->find(L"minbtn"));
    uitest::click(wnd->GetHWND(), at.x, at.y);
    q.queue.dispatch_pending();
    EXPECT_TRUE(wnd->headless()->is_minimized());
    EXPECT_TRUE(platform::is_window(wnd->GetHWND()));
}

TEST_F(MainWindow, TheCloseButtonAsksTheWindowToClose)
{
    auto wnd = open();
    wnd->pm().Paint();
    std::vector<kit::WParam> closes;
    kit::Point at = uitest::centre(wnd->find(L"CloseBtn"));
    uitest::click(wnd->GetHWND(), at.x, at.y);
    q.queue.dispatch_pending();
    // Nothing guards the close yet: the request reaches the kit, which
    // destroys the window.
    EXPECT_FALSE(platform::is_window(wnd->GetHWND()));
    EXPECT_FALSE(wnd->headless());
}

TEST_F(MainWindow, ArgumentsFillTheFieldsAndStartAJobOnlyWhenBothAreGiven)
{
    struct Case {
        const wchar_t* account;
        const wchar_t* password;
        bool auto_start;
    } cases[] = {
        {L"alice", L"s3cret", true},
        {L"alice", L"", false},
        {L"", L"s3cret", false},
        {L"", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("account ") + (c.account[0] ? "given" : "empty") + ", password " +
                     (c.password[0] ? "given" : "empty"));
        // Before the job's end (which turns the window idle) is handled.
        auto wnd = open(c.account, c.password, false);
        EXPECT_EQ(wnd->IsAutoStart(), c.auto_start);
        EXPECT_EQ(wnd->find(L"AcountEdit")->GetText().str(), c.account);
        EXPECT_EQ(wnd->find(L"PasswordEdit")->GetText().str(), c.password);
        // A start at initialisation leaves the busy state behind.
        EXPECT_EQ(wnd->find(L"UpdateBtn")->IsEnabled(), !c.auto_start);
        TearDown();
    }
}

TEST_F(MainWindow, ArgumentsAreCutToTheirFieldsOf32Units)
{
    std::wstring longer(40, L'a');
    auto wnd = std::make_unique<TestMainWnd>();
    wnd->SetAccount(longer);
    wnd->SetPassword(std::wstring(31, L'p'));
    EXPECT_EQ(std::wstring(wnd->GetAccount()), std::wstring(31, L'a'));
    EXPECT_EQ(std::wstring(wnd->GetPassword()), std::wstring(31, L'p'));
    wnd->SetAccount(L"bob");
    EXPECT_EQ(std::wstring(wnd->GetAccount()), L"bob");
}

TEST_F(MainWindow, TheFactoryBuildsGifAnimIgnoringCaseAndNothingElse)
{
    TestMainWnd wnd;
    for (const wchar_t* name : {L"GifAnim", L"gifanim", L"GIFANIM"}) {
        std::unique_ptr<kit::CControlUI> control(wnd.CreateControl(name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetClass(), L"GifAnimUI");
    }
    for (const wchar_t* name : {L"Label", L"GifAnim1", L"Mystery"})
        EXPECT_EQ(wnd.CreateControl(name), nullptr);
}

// Runs the window modally: the test's hook closes it once `jobs` jobs have
// failed (a watchdog closes it after 20 s so a fault cannot hang the run).
int run_until_jobs_ended(TestMainWnd& wnd, std::size_t jobs)
{
    auto before = wnd.on_notify;
    wnd.on_notify = [jobs, before](TestMainWnd& w, kit::WParam code) {
        if (before)
            before(w, code);
        if (code == NOTIFY_FAILED && w.count(NOTIFY_FAILED) == jobs)
            w.PostMessage(platform::WM_CLOSE, 0, 0);
    };
    platform::WindowHandle handle = wnd.GetHWND();
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 2000 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished)
            platform::post_message(handle, platform::WM_CLOSE, 0, 0);
    });
    int result = wnd.RunModal();
    finished = true;
    watchdog.join();
    return result;
}

TEST_F(MainWindow, WithBothArgumentsTheJobStartsAtInitialisationAndAgainWhenRun)
{
    auto wnd = open(L"alice", L"s3cret");
    // The worker has taken the first start once its job reports.
    ASSERT_TRUE(uitest::pump_until(q.queue, [&] { return wnd->count(NOTIFY_JOB_STARTED) == 1; }));
    run_until_jobs_ended(*wnd, 2);
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 2u);
    EXPECT_EQ(wnd->count(NOTIFY_FAILED), 2u);
}

TEST_F(MainWindow, RunningStartsOneJobTheAnimationAndTheFirstStatus)
{
    auto wnd = open(L"alice");
    std::wstring status;
    bool playing = false;
    int progress = -1;
    wnd->on_notify = [&](TestMainWnd& w, kit::WParam code) {
        if (code == NOTIFY_JOB_STARTED) {
            status = w.status();
            playing = w.gif()->IsPlaying();
            progress = w.progress()->GetValue();
        }
    };
    EXPECT_TRUE(wnd->find(L"UpdateBtn")->IsEnabled());  // nothing started at initialisation
    run_until_jobs_ended(*wnd, 1);
    EXPECT_FALSE(platform::is_window(wnd->GetHWND()));
    EXPECT_EQ(wnd->count(NOTIFY_JOB_STARTED), 1u);
    EXPECT_EQ(status, L"准备开始下载文件...");
    EXPECT_TRUE(playing);
    EXPECT_EQ(progress, 0);
}

// This binary's folder holds no relay program: the channel requests of the
// failed jobs do nothing, and the error with its tooltip stays readable.
TEST_F(MainWindow, WithoutTheRelayProgramsAFailedJobLeavesItsErrorAndTooltipInPlace)
{
    auto wnd = open();
    for (std::size_t job = 1; job <= 2; ++job) {
        SCOPED_TRACE(job);
        wnd->StartDownload();  // as the update button does
        ASSERT_TRUE(uitest::pump_until(q.queue, [&] {
            return wnd->count(NOTIFY_FAILED) == job && !CDataManager::GetInstance().IsBusy();
        }));
        q.queue.dispatch_pending();
        EXPECT_FALSE(wnd->status().empty());
        EXPECT_EQ(wnd->tooltip(), wnd->status());
        EXPECT_TRUE(wnd->find(L"UpdateBtn")->IsEnabled());
        EXPECT_FALSE(wnd->is_green_starting() || wnd->is_enhanced_starting());
    }
}

} // namespace
