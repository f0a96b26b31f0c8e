// Pictures of the communication-settings window on the headless backend,
// from the real layout 113: idle, with a proxy filled in, and while a
// channel starts (the relay stand-in, installed beside this binary under
// both relay names, started silent so the start stays pending). Each
// picture is checked for where the layout puts the controls and for what
// they show there, and kept beside the test for people to look at.
// config.ini beside the binary is shared with the other settings tests, so
// this binary runs alone (label "serial").
#include "test_text.h"

#include "channels/channel_state.h"
#include "kit/button.h"
#include "kit/edit.h"
#include "kit/headless_backend.h"
#include "kit/image_decode.h"
#include "kit/option.h"
#include "kit/resource_store.h"
#include "platform/files.h"
#include "platform/queue/clock.h"
#include "platform/queue/message_queue.h"
#include "ui/setting_wnd.h"
#include "util/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class ChannelSettings : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QUPDATE_GREEN_CHANNEL_USER", "green-user", 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_PASSWORD", "green-secret", 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_USER", "kcp-user", 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_PASSWORD", "kcp-secret", 1);
        // A started relay never reports: the window stays in its starting state.
        ::setenv("QU_STANDIN_MODE", "silent", 1);
    }
};
const auto* const channel_settings = ::testing::AddGlobalTestEnvironment(new ChannelSettings);

std::string config_file()
{
    return platform::native_path(util::module_dir() + L"sys") + "/config.ini";
}

bool close_to(std::uint32_t a, std::uint32_t b, int tolerance)
{
    for (int shift : {0, 8, 16, 24})
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

int brightness(std::uint32_t argb)
{
    return static_cast<int>(((argb >> 16) & 0xff) + ((argb >> 8) & 0xff) + (argb & 0xff)) / 3;
}

class PictureSettingWnd : public SettingWnd {
public:
    explicit PictureSettingWnd(const ProxyInfo& proxy) : SettingWnd(proxy)
    {
        SetBackendKind(kit::BackendKind::headless);
    }
    kit::CPaintManagerUI& pm() { return m_PaintManager; }
    kit::CControlUI* find(std::wstring_view name) { return m_PaintManager.FindControl(name); }
    kit::COptionUI* option(std::wstring_view name) { return static_cast<kit::COptionUI*>(find(name)); }
};

class SettingWindowPicture : public ::testing::Test {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::MessageQueue queue{clock};

    void SetUp() override
    {
        std::filesystem::create_directories(std::filesystem::path(config_file()).parent_path());
        std::filesystem::remove(config_file());
        ChannelState::Instance().set_green_chosen(false);
    }
    void TearDown() override
    {
        ChannelState::Instance().StopGreen();
        std::filesystem::remove(config_file());
    }
    std::unique_ptr<PictureSettingWnd> open(const ProxyInfo& proxy)
    {
        auto wnd = std::make_unique<PictureSettingWnd>(proxy);
        EXPECT_TRUE(wnd->Create({}, L"通讯设置", kit::UI_WNDSTYLE_DIALOG, 0)) << testsupport::utf8(wnd->GetCreateError());
        queue.dispatch_pending();
        return wnd;
    }
    static void keep(PictureSettingWnd& wnd, const char* file)
    {
        EXPECT_TRUE(wnd.pm().SaveFrameToPng(std::filesystem::current_path() / file));
    }
};

// Where layout 113 puts every named control in a window of 324 x 482: the
// title row (inset 10,8,10) over a one-pixel rule at 40, then the body
// (inset 20,10) with its rows stacked by their heights and paddings.
TEST_F(SettingWindowPicture, EveryNamedControlSitsWhereLayout113PutsIt)
{
    auto wnd = open(ProxyInfo{});
    wnd->pm().Paint();
    struct Place {
        const wchar_t* name;
        kit::Rect at;
    } places[] = {
        {L"closebtn", {290, 8, 314, 32}},
        {L"UseChkBox", {20, 62, 140, 84}},          {L"UseGreenChannel", {150, 62, 285, 84}},
        {L"UseKcp", {20, 97, 140, 119}},
        {L"httpProxyOption", {20, 126, 140, 148}},  {L"SOCK4ProxyOption", {150, 126, 270, 148}},
        {L"SOCK5ProxyOption", {20, 151, 140, 173}},
        {L"ServerEdit", {20, 216, 200, 256}},        {L"PortEdit", {210, 216, 304, 256}},
        {L"DomainEdit", {20, 286, 114, 326}},        {L"ACountEdit", {124, 286, 304, 326}},
        {L"PasswordEdit", {20, 356, 304, 396}},
        {L"TipLabel", {20, 406, 304, 426}},
        {L"testBtn", {120, 436, 224, 476}},
    };
    for (const Place& p : places) {
        kit::CControlUI* control = wnd->find(p.name);
        ASSERT_NE(control, nullptr) << testsupport::utf8(p.name);
        EXPECT_EQ(control->GetPos(), p.at) << testsupport::utf8(p.name);
        EXPECT_TRUE(control->IsVisible()) << testsupport::utf8(p.name);
    }
}

// What a picture shows at the places of the layout.
class Picture {
public:
    explicit Picture(kit::CPaintManagerUI& pm) : pm_(pm) {}

    // Pixels of `at` unlike resource `id` laid over the white window,
    // unscaled (`at` has the picture's size).
    int unlike_resource(int id, const kit::Rect& at)
    {
        kit::SurfacePtr picture = kit::decode_png(kit::ResourceStore::instance().find(id, L"PNG"));
        if (!picture || cairo_image_surface_get_width(picture.get()) != at.width() ||
            cairo_image_surface_get_height(picture.get()) != at.height())
            return -1;
        const unsigned char* data = cairo_image_surface_get_data(picture.get());
        int stride = cairo_image_surface_get_stride(picture.get());
        int unlike = 0;
        for (int y = 0; y < at.height(); ++y)
            for (int x = 0; x < at.width(); ++x) {
                std::uint32_t over = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
                std::uint32_t transparent = 255 - (over >> 24);
                std::uint32_t expected = 0xff000000u;
                for (int shift : {0, 8, 16})
                    expected |= (((over >> shift) & 0xff) + transparent) << shift;
                unlike += !close_to(pm_.GetPixel(at.left + x, at.top + y), expected, 4);
            }
        return unlike;
    }
    // The mark of a check box or option: its 16 x 16 image at dest 0,3,16,19.
    int unlike_mark(int id, kit::CControlUI* control)
    {
        const kit::Rect& pos = control->GetPos();
        return unlike_resource(id, {pos.left, pos.top + 3, pos.left + 16, pos.top + 19});
    }
    // Pixels of `at` dark enough to be letters.
    int dark(const kit::Rect& at)
    {
        int count = 0;
        for (int y = at.top; y < at.bottom; ++y)
            for (int x = at.left; x < at.right; ++x)
                count += brightness(pm_.GetPixel(x, y)) < 110;
        return count;
    }
    std::uint32_t at(int x, int y) { return pm_.GetPixel(x, y); }

private:
    kit::CPaintManagerUI& pm_;
};

// The text area of an edit box: inside its frame, past its text padding.
kit::Rect text_area(kit::CControlUI* edit)
{
    const kit::Rect& r = edit->GetPos();
    return {r.left + 6, r.top + 8, r.right - 6, r.bottom - 8};
}

TEST_F(SettingWindowPicture, IdleTheBoxesAreEmptyTheProxyPartGreyAndNothingIsTyped)
{
    auto wnd = open(ProxyInfo{});
    keep(*wnd, "setting_window_idle.png");
    Picture picture(wnd->pm());
    // White around the controls; the rule under the title row.
    for (kit::Point p : {kit::Point{200, 20}, kit::Point{300, 70}, kit::Point{300, 140}, kit::Point{60, 450}})
        EXPECT_TRUE(close_to(picture.at(p.x, p.y), 0xffffffffu, 1)) << p.x << "," << p.y;
    for (int x : {20, 160, 300})
        EXPECT_TRUE(close_to(picture.at(x, 40), 0xffc6c6c6u, 1)) << x;
    EXPECT_TRUE(close_to(picture.at(160, 41), 0xffffffffu, 1));

    EXPECT_EQ(picture.unlike_resource(190, wnd->find(L"closebtn")->GetPos()), 0);
    for (const wchar_t* box : {L"UseChkBox", L"UseGreenChannel", L"UseKcp"})
        EXPECT_EQ(picture.unlike_mark(205, wnd->find(box)), 0) << testsupport::utf8(box);
    for (const wchar_t* kind : {L"httpProxyOption", L"SOCK4ProxyOption", L"SOCK5ProxyOption"})
        EXPECT_EQ(picture.unlike_mark(228, wnd->find(kind)), 0) << testsupport::utf8(kind);
    // The test button has no picture of its own for the disabled state.
    EXPECT_EQ(picture.unlike_resource(200, wnd->find(L"testBtn")->GetPos()), 0);
    // The captions are lettered beside their marks.
    EXPECT_GT(picture.dark({40, 62, 140, 84}), 20);
    for (const wchar_t* edit : {L"ServerEdit", L"PortEdit", L"DomainEdit", L"ACountEdit", L"PasswordEdit"})
        EXPECT_EQ(picture.dark(text_area(wnd->find(edit))), 0) << testsupport::utf8(edit);
    EXPECT_EQ(picture.dark(wnd->find(L"TipLabel")->GetPos()), 0);
}

TEST_F(SettingWindowPicture, WithAProxyInUseItsKindIsChosenAndItsFieldsAreFilled)
{
    auto gbk = [](std::string_view ascii) { return util::GbkString(ascii.begin(), ascii.end()); };
    ProxyInfo given;
    given.type = ProxyInfo::kSocks5;
    given.address = gbk("10.1.2.3");
    given.port = 1080;
    given.enabled = true;
    given.user = gbk("alice");
    given.password = gbk("pw");
    auto wnd = open(given);
    keep(*wnd, "setting_window_proxy.png");
    Picture picture(wnd->pm());

    EXPECT_EQ(picture.unlike_mark(204, wnd->find(L"UseChkBox")), 0);
    EXPECT_EQ(picture.unlike_mark(205, wnd->find(L"UseGreenChannel")), 0);
    EXPECT_EQ(picture.unlike_mark(217, wnd->find(L"SOCK5ProxyOption")), 0);
    for (const wchar_t* kind : {L"httpProxyOption", L"SOCK4ProxyOption"})
        EXPECT_EQ(picture.unlike_mark(218, wnd->find(kind)), 0) << testsupport::utf8(kind);
    EXPECT_EQ(picture.unlike_resource(200, wnd->find(L"testBtn")->GetPos()), 0);
    // Address, port, account and the masked password show in their boxes,
    // from the left; the domain stays empty.
    for (const wchar_t* edit : {L"ServerEdit", L"PortEdit", L"ACountEdit", L"PasswordEdit"}) {
        kit::Rect area = text_area(wnd->find(edit));
        EXPECT_GT(picture.dark({area.left, area.top, area.left + 24, area.bottom}), 4) << testsupport::utf8(edit);
    }
    EXPECT_EQ(picture.dark(text_area(wnd->find(L"DomainEdit"))), 0);
    // "10.1.2.3" ends well before the address box does.
    kit::Rect server = text_area(wnd->find(L"ServerEdit"));
    EXPECT_EQ(picture.dark({server.left + 100, server.top, server.right, server.bottom}), 0);
}

TEST_F(SettingWindowPicture, WhileAChannelStartsTheTipShowsAndTheMarksAreGrey)
{
    auto wnd = open(ProxyInfo{});
    wnd->option(L"UseGreenChannel")->Selected(true);
    wnd->pm().SendNotify(wnd->find(L"testBtn"), kit::NotifyClick);
    ASSERT_FALSE(wnd->find(L"testBtn")->IsEnabled()) << "the channel did not start";
    keep(*wnd, "setting_window_channel_starting.png");
    Picture picture(wnd->pm());

    // Disabled, the ticked green box shows the layout's disabled mark.
    for (const wchar_t* box : {L"UseChkBox", L"UseGreenChannel", L"UseKcp"})
        EXPECT_EQ(picture.unlike_mark(205, wnd->find(box)), 0) << testsupport::utf8(box);
    EXPECT_EQ(picture.unlike_resource(190, wnd->find(L"closebtn")->GetPos()), 0);
    // The tip, centred in its line.
    const kit::Rect& tip = wnd->find(L"TipLabel")->GetPos();
    int middle = (tip.left + tip.right) / 2;
    EXPECT_GT(picture.dark({middle - 40, tip.top, middle + 40, tip.bottom}), 40);
    EXPECT_GT(picture.dark({tip.left, tip.top, middle, tip.bottom}), 0);
    EXPECT_GT(picture.dark({middle, tip.top, tip.right, tip.bottom}), 0);
}

} // namespace
