// The communication-settings window on the headless backend, from the real
// layout 113, against a real HTTPS server and tinyproxy for the proxy test
// and the relay stand-in (installed beside this binary under both relay
// names) for the channels. config.ini beside the binary is shared by every
// case, so this binary runs alone (label "serial").
#include "proxy_peers.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "test_text.h"

#include "channels/channel_state.h"
#include "channels/config_store.h"
#include "kit/button.h"
#include "kit/edit.h"
#include "kit/headless_backend.h"
#include "kit/label.h"
#include "kit/message_box.h"
#include "kit/option.h"
#include "platform/files.h"
#include "platform/ipc/mailbox.h"
#include "platform/queue/clock.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"
#include "download/data_manager.h"
#include "ui/main_wnd.h"
#include "ui/setting_wnd.h"
#include "util/cleanup.h"
#include "util/folders.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages private to these tests, kept apart by their numbers. click_test() posts kAnswerBox to
// the settings window, a helper thread posts kProbe to it, and kInsideSettings goes to the main
// window.
constexpr platform::MessageId kAnswerBox = platform::WM_USER + 0x77;
constexpr platform::MessageId kProbe = platform::WM_USER + 0x78;
constexpr platform::MessageId kInsideSettings = platform::WM_USER + 0x79;

// The page the proxy test fetches, served over TLS by an authority the
// test makes and the tool is told to trust.
struct Peers {
    // Members are destroyed in reverse order, so the proxy and the server go before the
    // certificates and the folder they were started with.
    testsupport::TempDir folder;
    std::optional<testsupport::TestCertificates> certificates;
    std::optional<testsupport::TestHttpServer> server;
    std::optional<testsupport::ProxyPeer> proxy;
};
// Set by PeersEnvironment for the length of the run and null outside it, so nothing may read it
// during static initialisation.
Peers* peers = nullptr;

class PeersEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The order matters: the server is given a pointer to the certificates held in the same
        // struct, so they have to exist first and stay in place. A failed ASSERT leaves SetUp at
        // once, before the environment variables are set, and googletest then runs none of the
        // tests. TearDown still frees whatever was made.
        peers = new Peers;
        peers->certificates = testsupport::make_test_certificates(peers->folder.path(), "Settings Test CA", {});
        ASSERT_TRUE(peers->certificates);
        peers->server = testsupport::TestHttpServer::start(&*peers->certificates);
        ASSERT_TRUE(peers->server);
        peers->proxy = testsupport::start_tinyproxy(peers->folder.path());
        ASSERT_TRUE(peers->proxy);
        ::setenv("QUPDATE_TRUSTED_CA_FILE", peers->certificates->ca_file.c_str(), 1);
        ::setenv("QUPDATE_PROXY_TEST_URL", peers->server->url("/ok").c_str(), 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_USER", "green-user", 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_PASSWORD", "green-secret", 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_USER", "kcp-user", 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_PASSWORD", "kcp-secret", 1);
    }
    void TearDown() override
    {
        delete peers;
        peers = nullptr;
    }
};
// Registered during static initialisation, so it is in place before the tests run. googletest
// takes ownership of the object and deletes it, so nothing here may.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

std::string config_file()
{
    // module_dir() already ends in a slash, so "sys" is appended directly.
    return platform::native_path(util::module_dir() + L"sys") + "/config.ini";
}

// The window with the message boxes it showed recorded: a box is read and
// answered (Enter) from inside its own modal loop.
class TestSettingWnd : public SettingWnd {
public:
    explicit TestSettingWnd(const ProxyInfo& proxy) : SettingWnd(proxy)
    {
        // Chosen in the constructor so that it is in force before open() calls Create.
        SetBackendKind(kit::BackendKind::headless);
    }

    // Runs inside whichever loop is dispatching: the test's own, the one that runs during the
    // proxy test, or a message box's. The two test messages are consumed here, and everything else
    // goes to SettingWnd, whose own custom messages would otherwise be lost.
    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override
    {
        if (msg == kProbe) {
            handled = true;
            events.push_back(platform::is_window(GetHWND()) ? "probe" : "probe after close");
            return 0;
        }
        if (msg == kAnswerBox) {
            handled = true;
            platform::WindowHandle box = kit::CWindowWnd::GetActiveModal();
            if (std::optional<kit::MessageBoxTexts> texts = kit::message_box_texts(box)) {
                boxes.push_back(testsupport::utf8(texts->caption) + ": " + testsupport::utf8(texts->text));
                events.push_back("box");
                // Posted, not sent, so the box's loop takes the key after this handler has
                // returned. The texts are copied out before that, while the box still exists.
                platform::post_message(box, kit::WM_KEYDOWN, kit::VK_RETURN, 0);
            } else if (clicking_) {
                // Another loop ran first (the proxy test's): the box is still to come.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Posting the message again keeps it circulating until the box is up, and lets
                // other queued messages take their turn in between. The short sleep keeps this
                // from spinning.
                PostMessage(kAnswerBox);
            }
            return 0;
        }
        return SettingWnd::HandleCustomMessage(msg, wParam, lParam, handled);
    }

    kit::CPaintManagerUI& pm() { return m_PaintManager; }
    // The cast is unchecked, so T has to match the control's kind in the layout. The callers below
    // use the result without a null test; the first test case is the one that checks names and
    // kinds.
    template <class T = kit::CControlUI>
    T* find(std::wstring_view name)
    {
        return static_cast<T*>(m_PaintManager.FindControl(name));
    }
    kit::COptionUI* option(std::wstring_view name) { return find<kit::COptionUI>(name); }
    kit::CEditUI* edit(std::wstring_view name) { return find<kit::CEditUI>(name); }
    std::string tip() { return testsupport::utf8(find<kit::CLabelUI>(L"TipLabel")->GetText().str()); }
    // Delivers only the click notification. Tests that need a tick changed set it themselves with
    // Selected().
    void click(std::wstring_view name) { m_PaintManager.SendNotify(find(name), kit::NotifyClick); }
    // Clicks the test button, answering the box it shows (one at most).
    void click_test()
    {
        // Handled in the box's own loop; without a box it waits in the queue.
        PostMessage(kAnswerBox);
        // Limits the reposting to the time the click is being handled. If the click shows no box,
        // the message left in the queue is dropped at its next dispatch instead of going round for
        // ever.
        clicking_ = true;
        click(L"testBtn");
        clicking_ = false;
    }

    std::vector<std::string> boxes;
    std::vector<std::string> events;

private:
    bool clicking_ = false;
};

// Copies the address byte by byte without converting it, so it should be plain ASCII, which is the
// same in GBK. User and password keep their defaults.
ProxyInfo proxy_record(int32_t type, std::string address, int32_t port, bool enabled)
{
    ProxyInfo p;
    p.type = type;
    p.address = util::GbkString(address.begin(), address.end());
    p.port = port;
    p.enabled = enabled;
    return p;
}

class SettingWindow : public ::testing::Test {
protected:
    // Time in the queue stands still until a test advances this clock, so timeouts fire exactly
    // when a test wants them. It is declared before the queue because the queue's initialiser uses
    // it.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::MessageQueue queue{clock};
    // Where the relays' reports arrive for this process's windows, as the
    // main window opens it in the tool.
    std::unique_ptr<platform::ipc::Mailbox> mailbox = platform::ipc::Mailbox::open_for_windows(util::runtime_dir());

    void SetUp() override
    {
        ASSERT_TRUE(mailbox);
        // The folder may not exist yet beside a freshly built binary, and the cases that write the
        // file need it.
        std::filesystem::create_directories(std::filesystem::path(config_file()).parent_path());
        // The file and ChannelState both outlive a single case, so each case starts without
        // settings and with the green channel not chosen.
        std::filesystem::remove(config_file());
        ChannelState::Instance().set_green_chosen(false);
    }
    void TearDown() override
    {
        // Runs even when a case ended early at an ASSERT, so a relay started by one case is not
        // left for the next.
        ChannelState::Instance().StopGreen();
        ChannelState::Instance().StopEnhanced();
        std::filesystem::remove(config_file());
    }
    std::unique_ptr<TestSettingWnd> open(const ProxyInfo& proxy)
    {
        auto wnd = std::make_unique<TestSettingWnd>(proxy);
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        EXPECT_TRUE(wnd->Create({}, L"通讯设置", kit::UI_WNDSTYLE_DIALOG, 0))
            << testsupport::utf8(wnd->GetCreateError());
        // Handles what was posted while the window was being created, so callers see it settled.
        queue.dispatch_pending();
        return wnd;
    }
    // Runs the loop until `done` or five seconds have passed.
    bool pump_until(const std::function<bool()>& done)
    {
        // Measured in real time, since the queue's manual clock does not move here and the relay
        // being waited for is a real process.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end) {
            queue.dispatch_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Asked once more, so a condition met by the very last dispatch still counts as success.
        return done();
    }
};

TEST_F(SettingWindow, TheLayoutBuildsEveryNamedControlWithoutFaults)
{
    auto wnd = open(ProxyInfo{});
    struct Named {
        const wchar_t* name;
        const wchar_t* kind;
    } named[] = {
        {L"UseChkBox", L"Option"},     {L"httpProxyOption", L"Option"}, {L"SOCK4ProxyOption", L"Option"},
        {L"SOCK5ProxyOption", L"Option"}, {L"ServerEdit", L"Edit"},     {L"ACountEdit", L"Edit"},
        {L"DomainEdit", L"Edit"},      {L"PortEdit", L"Edit"},          {L"PasswordEdit", L"Edit"},
        {L"testBtn", L"Button"},       {L"UseGreenChannel", L"Option"}, {L"UseKcp", L"Option"},
        {L"TipLabel", L"Label"},       {L"closebtn", L"Button"},
    };
    for (const Named& n : named) {
        kit::CControlUI* control = wnd->find(n.name);
        // Stops the case here, as the next line would call through a null pointer.
        ASSERT_NE(control, nullptr) << testsupport::utf8(n.name);
        EXPECT_NE(control->GetInterface(n.kind), nullptr) << testsupport::utf8(n.name);
    }
    EXPECT_EQ(wnd->GetSkinFile(), L"113");
    EXPECT_EQ(wnd->pm().GetInitSize(), (kit::Size{324, 482}));
    // Shared styles carry attributes some kinds ignore; anything else would
    // be a fault of the layout.
    for (const std::wstring& warning : wnd->pm().GetWarnings())
        EXPECT_NE(warning.find(L"的属性不适用或无效"), std::wstring::npos) << testsupport::utf8(warning);
    // Both relay programs are installed beside this binary.
    EXPECT_TRUE(wnd->find(L"UseGreenChannel")->IsVisible());
    EXPECT_TRUE(wnd->find(L"UseKcp")->IsVisible());
}

TEST_F(SettingWindow, AProxyInUseShowsTickedFilledAndEnabled)
{
    ProxyInfo given = proxy_record(ProxyInfo::kSocks5, "10.1.2.3", 1080, true);
    given.user = "用户";
    given.password = "pw";
    auto wnd = open(given);
    EXPECT_TRUE(wnd->option(L"UseChkBox")->IsSelected());
    EXPECT_TRUE(wnd->option(L"SOCK5ProxyOption")->IsSelected());
    EXPECT_FALSE(wnd->option(L"httpProxyOption")->IsSelected());
    EXPECT_EQ(wnd->edit(L"ServerEdit")->GetText().str(), L"10.1.2.3");
    EXPECT_EQ(wnd->edit(L"PortEdit")->GetText().str(), L"1080");
    // The field shows one asterisk for each character, so "pw" appears as two.
    EXPECT_EQ(wnd->edit(L"PasswordEdit")->DisplayText(), L"**");
    for (const wchar_t* name : {L"testBtn", L"ServerEdit", L"PortEdit", L"ACountEdit", L"PasswordEdit", L"DomainEdit",
                                L"SOCK4ProxyOption"})
        EXPECT_TRUE(wnd->find(name)->IsEnabled()) << testsupport::utf8(name);
}

TEST_F(SettingWindow, WithoutAProxyOrWithAChannelsEndpointTheProxyPartStaysClearAndDisabled)
{
    // Giving the green channel a port lets GreenEndpoint fill in a record for it. The loop then
    // expects that record to be treated exactly like an empty one: a channel's own endpoint must
    // not show up as if the user had typed it.
    ChannelState::Instance().SetGreenPort(4321);
    ProxyInfo green;
    ChannelState::Instance().GreenEndpoint(green);
    for (const ProxyInfo& given : {ProxyInfo{}, green}) {
        auto wnd = open(given);
        EXPECT_FALSE(wnd->option(L"UseChkBox")->IsSelected());
        EXPECT_TRUE(wnd->edit(L"ServerEdit")->GetText().IsEmpty());
        EXPECT_FALSE(wnd->find(L"ServerEdit")->IsEnabled());
        EXPECT_FALSE(wnd->find(L"testBtn")->IsEnabled());
    }
    // The port lives in the process-wide ChannelState, so it is put back before the next case.
    ChannelState::Instance().SetGreenPort(0);
}

TEST_F(SettingWindow, TheChannelBoxesExcludeEachOtherAndAreMirroredInTheFile)
{
    // Written before the window is opened, because the boxes are restored from the file at that
    // point. Both flags are set on purpose, a state the boxes themselves do not allow.
    util::config_write_int("GreenChannelActive", 1);
    util::config_write_int("KCPActive", 1);
    auto wnd = open(ProxyInfo{});
    // Green is restored first and clears the enhanced flag.
    EXPECT_TRUE(wnd->option(L"UseGreenChannel")->IsSelected());
    EXPECT_FALSE(wnd->option(L"UseKcp")->IsSelected());
    // Enabled because a channel is ticked, although no proxy is in use; with neither, the button
    // is disabled.
    EXPECT_TRUE(wnd->find(L"testBtn")->IsEnabled());
    EXPECT_EQ(util::config_read_int("KCPActive"), 0);
    EXPECT_TRUE(ChannelState::Instance().green_chosen());

    // The change of selection alone is enough: without a click it unticks the other box, rewrites
    // both flags in the file and clears the green choice.
    wnd->option(L"UseKcp")->Selected(true);
    EXPECT_FALSE(wnd->option(L"UseGreenChannel")->IsSelected());
    EXPECT_EQ(util::config_read_int("GreenChannelActive"), 0);
    EXPECT_EQ(util::config_read_int("KCPActive"), 1);
    EXPECT_FALSE(ChannelState::Instance().green_chosen());
}

TEST_F(SettingWindow, TheTestButtonReadsTheProxyInOrderAndTellsTheUser)
{
    struct Case {
        const char* what;
        int32_t type_before;
        const wchar_t* kind;  // option to select, or null
        // A null port means the port tinyproxy is listening on, which is known only at run time.
        const wchar_t *address, *port;
        bool through_tinyproxy;
        std::vector<std::string> boxes;
        // -1 stands for tinyproxy's port. Otherwise this is the number expected from the text:
        // "9abc" gives 9, and "abc" gives 0.
        int32_t type, port_read;
        std::string address_read;
        bool enabled;
    } cases[] = {
        {"no address", ProxyInfo::kHttp, L"httpProxyOption", L"", L"1", false, {"提示: 请输入代理服务器地址"},
         ProxyInfo::kHttp, 0, "", false},
        {"no port: the address is already kept", ProxyInfo::kHttp, L"SOCK4ProxyOption", L"10.0.0.9", L"", false,
         {"提示: 请输入端口号"}, ProxyInfo::kSocks4, 0, "10.0.0.9", false},
        {"a port read as atol reads it; nobody listens there", ProxyInfo::kHttp, L"SOCK5ProxyOption", L"127.0.0.1",
         L"9abc", false, {"提示: 您的网络(通过代理)不能连接到升级服务器,代理设置是否正确!"}, ProxyInfo::kSocks5, 9,
         "127.0.0.1", false},
        {"no digits give port 0", ProxyInfo::kHttp, L"httpProxyOption", L"127.0.0.1", L"abc", false,
         {"提示: 您的网络(通过代理)不能连接到升级服务器,代理设置是否正确!"}, ProxyInfo::kHttp, 0, "127.0.0.1", false},
        {"a working HTTP proxy", ProxyInfo::kSocks5, L"httpProxyOption", L"127.0.0.1", nullptr, true,
         {"提示: 代理测试通过！"}, ProxyInfo::kHttp, -1, "127.0.0.1", true},
        {"no kind chosen keeps the kind: none means no proxy at all", ProxyInfo::kNone, nullptr, L"10.9.9.9", L"1",
         false, {"提示: 代理测试通过！"}, ProxyInfo::kNone, 1, "10.9.9.9", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opened with enabled false, so a true value read back can only come from a test that
        // passed.
        auto wnd = open(proxy_record(c.type_before, "", 0, false));
        wnd->click(L"UseChkBox");
        wnd->option(L"UseChkBox")->Selected(true);
        // Without a kind no option is selected, and the kind the window was opened with has to
        // survive.
        if (c.kind)
            wnd->option(c.kind)->Selected(true);
        wnd->edit(L"ServerEdit")->SetText(c.address);
        std::wstring port = c.port ? c.port : std::to_wstring(peers->proxy->port);
        wnd->edit(L"PortEdit")->SetText(port);
        wnd->edit(L"DomainEdit")->SetText(L"ignored");
        wnd->click_test();
        EXPECT_EQ(testing::PrintToString(wnd->boxes), testing::PrintToString(c.boxes));
        ProxyInfo back = wnd->GetProxyInfo();
        EXPECT_EQ(back.type, c.type);
        EXPECT_EQ(back.port, c.port_read < 0 ? peers->proxy->port : c.port_read);
        EXPECT_EQ(std::string(back.address.begin(), back.address.end()), c.address_read);
        EXPECT_EQ(back.enabled, c.enabled);
    }
}

// A proxy that takes the connection and answers nothing for a while, then
// hangs up: the test fails, slowly.
class SlowProxy {
public:
    // Binds port 0 on the loopback address so the system picks a free port, then reads the number
    // back with getsockname. On failure port() stays 0 and no thread is started, which the test
    // checks before going on.
    SlowProxy()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Serves a single client. The 800 ms of silence keep the proxy test running long enough
        // for the other thread's messages, sent after 200 ms, to arrive in the middle of it.
        thread_ = std::thread([this] {
            int client = ::accept(listener_, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            if (client >= 0)
                ::close(client);
        });
    }
    // Shutting the listener down wakes a thread still blocked in accept when nobody connected. The
    // descriptor is closed only after the join, so its number cannot be reused while the thread
    // may still be using it.
    ~SlowProxy()
    {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(SettingWindow, WhileTheProxyTestRunsTheThreadKeepsDispatchingAndACloseWaitsForTheClick)
{
    // Declared before the window so that it outlives it.
    SlowProxy slow;
    ASSERT_NE(slow.port(), 0);
    auto wnd = open(proxy_record(ProxyInfo::kHttp, "127.0.0.1", slow.port(), false));
    wnd->click(L"UseChkBox");
    wnd->option(L"UseChkBox")->Selected(true);
    wnd->option(L"httpProxyOption")->Selected(true);
    wnd->edit(L"ServerEdit")->SetText(L"127.0.0.1");
    wnd->edit(L"PortEdit")->SetText(std::to_wstring(slow.port()));
    // The helper thread gets only the handle and never touches the window object, which belongs to
    // this thread.
    platform::WindowHandle h = wnd->GetHWND();
    // From another thread while the test runs: a message, and a close.
    std::thread meanwhile([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        platform::post_message(h, kProbe, 0, 0);
        platform::post_message(h, platform::WM_CLOSE, 0, 0);
    });
    // Returns only after the proxy test has failed and its box has been answered. Until then
    // kAnswerBox keeps circulating in the loop that runs during the test, beside the probe and the
    // close.
    wnd->click_test();
    meanwhile.join();
    // The probe comes before the box, so messages were dispatched while the proxy test was still
    // running. It is not recorded as "probe after close", so the window was alive then.
    EXPECT_EQ(wnd->events, (std::vector<std::string>{"probe", "box"}));
    EXPECT_TRUE(platform::is_window(h));  // the close waited for the click
    queue.dispatch_pending();
    // The close posted during the test takes effect at the first dispatch after the click has
    // returned.
    EXPECT_FALSE(platform::is_window(h));
}

// The main window, noting what it sees from inside the settings window's
// modal loop and closing that window from there.
class OpeningMainWnd : public CMainWnd {
public:
    OpeningMainWnd() { SetBackendKind(kit::BackendKind::headless); }
    void set_proxy(const ProxyInfo& p) { proxy = p; }
    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override
    {
        if (msg == kInsideSettings) {
            handled = true;
            platform::WindowHandle modal = kit::CWindowWnd::GetActiveModal();
            // With no modal window, or with the main window itself as the modal one, there is
            // nothing to inspect yet. The message is posted again, at most 999 times, so a
            // settings window that never appears fails the test instead of hanging it.
            if (!modal || modal == GetHWND()) {
                // Handled while the settings window was still being made.
                if (++tries < 1000)
                    PostMessage(kInsideSettings);
                return 0;
            }
            settings = modal;
            // Escape leaves it open; a close request from the system closes it.
            platform::send_message(settings, kit::WM_KEYDOWN, kit::VK_ESCAPE, 0);
            // The key was sent, so it has been handled by now and the answer is final. The close
            // below is posted instead, leaving the settings window's own loop to carry it out
            // after this handler returns.
            open_after_escape = platform::is_window(settings);
            platform::post_message(settings, platform::WM_CLOSE, 0, 0);
            return 0;
        }
        return CMainWnd::HandleCustomMessage(msg, wParam, lParam, handled);
    }
    // Stays empty if the settings window was never seen, which the test checks. After the close
    // the handle is only used to ask whether its window still exists.
    platform::WindowHandle settings{};
    bool open_after_escape = false;
    int tries = 0;
};

TEST_F(SettingWindow, TheMainWindowOpensItModallyAndTakesTheProxyBackWithoutStartingAJob)
{
    // Compared byte for byte at the end, so any write to the file during opening, closing or
    // cleanup makes the case fail.
    std::string before = "[Proxy]\nActive=0\n";
    ASSERT_TRUE(testsupport::write_file(config_file(), before));
    {
        OpeningMainWnd main;
        ASSERT_TRUE(main.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0));
        queue.dispatch_pending();
        ProxyInfo given = proxy_record(ProxyInfo::kSocks5, "10.1.2.3", 1080, true);
        main.set_proxy(given);
        // Has to be posted before the click, because SendNotify comes back only once the modal
        // settings window has closed.
        main.PostMessage(kInsideSettings);
        kit::CControlUI* button = main.GetPaintManager().FindControl(L"ComSettingBtn");
        ASSERT_NE(button, nullptr);
        main.GetPaintManager().SendNotify(button, kit::NotifyClick);
        EXPECT_TRUE(main.settings);
        EXPECT_NE(main.settings, main.GetHWND());
        EXPECT_TRUE(main.open_after_escape);
        EXPECT_FALSE(platform::is_window(main.settings));
        EXPECT_EQ(main.GetProxy().port, 1080);
        EXPECT_EQ(main.GetProxy().type, ProxyInfo::kSocks5);
        EXPECT_TRUE(main.GetProxy().enabled);
        EXPECT_FALSE(CDataManager::GetInstance().IsBusy());
        // The close is dispatched before the block ends, so the window is gone when its object is
        // destroyed.
        main.Close();
        queue.dispatch_pending();
    }
    // Run after the main window is destroyed and before the file is read, so that anything the
    // cleanups might write is included in the comparison.
    util::run_cleanups();
    std::ifstream in(config_file());
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before);
}

TEST_F(SettingWindow, WhileAChannelStartsItsCloseButtonIsDisabledButTheSystemCanStillCloseIt)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    auto wnd = open(ProxyInfo{});
    wnd->option(L"UseGreenChannel")->Selected(true);
    wnd->click_test();
    EXPECT_FALSE(wnd->find(L"closebtn")->IsEnabled());
    platform::WindowHandle h = wnd->GetHWND();
    // Goes straight to the window as a system command, past the disabled button.
    platform::send_message(h, kit::WM_SYSCOMMAND, kit::SC_CLOSE, 0);
    queue.dispatch_pending();
    EXPECT_FALSE(platform::is_window(h));
    ::setenv("QU_STANDIN_MODE", "report", 1);
}

TEST_F(SettingWindow, ClearingUseProxyChangesOnlyTheControls)
{
    auto wnd = open(proxy_record(ProxyInfo::kHttp, "127.0.0.1", 3128, true));
    wnd->click(L"UseChkBox");
    wnd->option(L"UseChkBox")->Selected(false);
    EXPECT_FALSE(wnd->find(L"ServerEdit")->IsEnabled());
    // Unlike in a window opened without a proxy, the button stays usable here. The record still
    // says enabled, since clearing the tick does not write to it.
    EXPECT_TRUE(wnd->find(L"testBtn")->IsEnabled());
    EXPECT_TRUE(wnd->GetProxyInfo().enabled);
}

TEST_F(SettingWindow, EscapeDoesNotCloseTheWindow)
{
    auto wnd = open(ProxyInfo{});
    platform::send_message(wnd->GetHWND(), kit::WM_KEYDOWN, kit::VK_ESCAPE, 0);
    // Gives a close that the key might have posted the chance to happen before the check.
    queue.dispatch_pending();
    EXPECT_TRUE(platform::is_window(wnd->GetHWND()));
}

TEST_F(SettingWindow, AGreenChannelThatReportsItsPortClosesTheWindowWithItsEndpointAsTheProxy)
{
    ::setenv("QU_STANDIN_MODE", "report", 1);
    ::setenv("QU_STANDIN_PORT", "4455", 1);
    auto wnd = open(ProxyInfo{});
    wnd->option(L"UseGreenChannel")->Selected(true);
    // Taken now because the window closes itself later. The C++ object outlives its window, so
    // GetProxyInfo can still be called on it afterwards.
    platform::WindowHandle h = wnd->GetHWND();
    wnd->click_test();
    EXPECT_EQ(wnd->tip(), "检测到您勾选绿色通道，正在为您启动，请稍等！");
    EXPECT_FALSE(wnd->find(L"closebtn")->IsEnabled());
    // The report comes from a separate process through the mailbox, so this waits in real time
    // rather than advancing the clock.
    ASSERT_TRUE(pump_until([&] { return !platform::is_window(h); }));
    ProxyInfo back = wnd->GetProxyInfo();
    EXPECT_TRUE(ChannelState::Instance().IsGreenEndpoint(back));
    EXPECT_EQ(back.port, 4455);
    // Success is told by closing the window, not by a message box.
    EXPECT_TRUE(wnd->boxes.empty());
}

TEST_F(SettingWindow, AChannelThatNeverReportsTimesOutAndTheControlsComeBack)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    auto wnd = open(ProxyInfo{});
    wnd->option(L"UseKcp")->Selected(true);
    wnd->click_test();
    EXPECT_EQ(wnd->tip(), "检测到您勾选增强通道，正在为您启动，请稍等！");
    EXPECT_FALSE(wnd->find(L"UseKcp")->IsEnabled());
    // Moves the manual clock by exactly the waiting time, so the timeout is due at the next
    // dispatch and the test does not really wait.
    clock->advance(std::chrono::milliseconds(SettingWnd::kChannelWaitMs));
    queue.dispatch_pending();
    EXPECT_EQ(wnd->tip(), "增强通道启动超时，请重新登录或者联系您的客服。");
    EXPECT_TRUE(wnd->find(L"UseKcp")->IsEnabled());
    EXPECT_TRUE(wnd->find(L"closebtn")->IsEnabled());
    ::setenv("QU_STANDIN_MODE", "report", 1);
}

} // namespace
