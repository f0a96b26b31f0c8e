#include "ui/setting_wnd.h"

#include "channels/channel_installed.h"
#include "channels/channel_state.h"
#include "channels/config_store.h"
#include "kit/button.h"
#include "kit/edit.h"
#include "kit/label.h"
#include "kit/message_box.h"
#include "kit/option.h"
#include "util/encoding.h"

#include <cstring>
#include <initializer_list>
#include <string>

// The settings window itself: its layout, its controls and how they are
// filled, enabled and restored when it opens.
namespace {

constexpr int kLayoutResource = 113;

} // namespace

SettingWnd::SettingWnd(const ProxyInfo& given) : kit::WindowImplBase(true), proxy(given)
{
    EnableShadow(true);
}

SettingWnd::~SettingWnd()
{
    // The copy's secret is wiped before its memory goes back to the heap.
    explicit_bzero(proxy.password.data(), proxy.password.size());
    proxy = ProxyInfo{};
}

std::wstring_view SettingWnd::GetWindowClassName() const
{
    return L"SettingWnd";
}

std::wstring SettingWnd::GetSkinFile()
{
    kit::CDuiString name;
    name.Format(L"%d", kLayoutResource);
    return name.str();
}

kit::ResourceType SettingWnd::GetResourceType() const
{
    return kit::UILIB_RESOURCE;
}

// Escape is taken and does nothing: the window is closed with its button.
kit::LResult SettingWnd::ResponseDefaultKeyEvent(kit::WParam key)
{
    return key == kit::VK_ESCAPE ? 1 : 0;
}

void SettingWnd::InitWindow()
{
    AttachHandlers();
    FindControls();
    ChannelState& channels = ChannelState::Instance();
    if (proxy.enabled && !channels.IsGreenEndpoint(proxy) && !channels.IsEnhancedEndpoint(proxy))
        FillProxyControls();
    RestoreChannelBoxes();
}

// A layout without one of these controls leaves it without a handler.
void SettingWnd::AttachHandlers()
{
    testBtn = FindControlAs<kit::CButtonUI>(L"testBtn", L"Button");
    if (testBtn)
        testBtn->OnNotify += kit::MakeDelegate(this, &SettingWnd::OnTestClick);
    UseChkBox = FindControlAs<kit::COptionUI>(L"UseChkBox", L"Option");
    if (UseChkBox)
        UseChkBox->OnNotify += kit::MakeDelegate(this, &SettingWnd::OnUseProxyClick);
    UseGreenChannel = FindControlAs<kit::COptionUI>(L"UseGreenChannel", L"Option");
    if (UseGreenChannel)
        UseGreenChannel->OnNotify += kit::MakeDelegate(this, &SettingWnd::OnGreenChanged);
    UseKcp = FindControlAs<kit::COptionUI>(L"UseKcp", L"Option");
    if (UseKcp)
        UseKcp->OnNotify += kit::MakeDelegate(this, &SettingWnd::OnKcpChanged);
}

void SettingWnd::FindControls()
{
    httpProxyOption = FindControlAs<kit::COptionUI>(L"httpProxyOption", L"Option");
    SOCK4ProxyOption = FindControlAs<kit::COptionUI>(L"SOCK4ProxyOption", L"Option");
    SOCK5ProxyOption = FindControlAs<kit::COptionUI>(L"SOCK5ProxyOption", L"Option");
    ServerEdit = FindControlAs<kit::CEditUI>(L"ServerEdit", L"Edit");
    ACountEdit = FindControlAs<kit::CEditUI>(L"ACountEdit", L"Edit");
    DomainEdit = FindControlAs<kit::CEditUI>(L"DomainEdit", L"Edit");
    PortEdit = FindControlAs<kit::CEditUI>(L"PortEdit", L"Edit");
    PasswordEdit = FindControlAs<kit::CEditUI>(L"PasswordEdit", L"Edit");
    TipLabel = FindControlAs<kit::CLabelUI>(L"TipLabel", L"Label");
    closebtn = FindControlAs<kit::CButtonUI>(L"closebtn", L"Button");
}

// The proxy in use shows ticked and filled in. The click goes first, while
// the box is still clear, so that its handler enables the controls.
void SettingWnd::FillProxyControls()
{
    if (UseChkBox) {
        m_PaintManager.SendNotify(UseChkBox, kit::NotifyClick);
        UseChkBox->Selected(true);
    }
    if (ServerEdit)
        ServerEdit->SetText(util::gbk_to_wide(proxy.address));
    if (PortEdit)
        PortEdit->SetText(std::to_wstring(proxy.port));
    if (ACountEdit)
        ACountEdit->SetText(util::gbk_to_wide(proxy.user));
    if (PasswordEdit)
        PasswordEdit->SetText(util::gbk_to_wide(proxy.password));
    kit::COptionUI* kind = proxy.type == ProxyInfo::kHttp     ? httpProxyOption
                           : proxy.type == ProxyInfo::kSocks4 ? SOCK4ProxyOption
                           : proxy.type == ProxyInfo::kSocks5 ? SOCK5ProxyOption
                                                              : nullptr;
    if (kind)
        kind->Selected(true);
}

// Each channel box shows only when its program is installed, ticked as
// config.ini remembers it; ticking runs its handler, which may write the
// other flag, so the enhanced flag is read after the green one.
void SettingWnd::RestoreChannelBoxes()
{
    if (UseGreenChannel)
        UseGreenChannel->SetVisible(util::green_channel_installed());
    if (UseKcp)
        UseKcp->SetVisible(util::enhanced_channel_installed());
    if (UseGreenChannel && util::config_read_int("GreenChannelActive") == 1)
        UseGreenChannel->Selected(true);
    if (UseKcp && util::config_read_int("KCPActive") == 1)
        UseKcp->Selected(true);
}

bool SettingWnd::OnUseProxyClick(kit::TNotifyUI& msg)
{
    if (msg.nType != kit::NotifyClick || !UseChkBox)
        return true;
    // The box still shows the state before the click.
    const bool ticking = !UseChkBox->IsSelected();
    if (ticking && testBtn)
        testBtn->SetEnabled(true);
    SetProxyControlsEnabled(ticking);
    return true;
}

void SettingWnd::SetControlsEnabled(bool enabled)
{
    if (!UseGreenChannel || !UseKcp || !UseChkBox || !testBtn || !closebtn)
        return;
    for (kit::CControlUI* control : std::initializer_list<kit::CControlUI*>{closebtn, UseGreenChannel, UseKcp,
                                                                             UseChkBox, testBtn})
        control->SetEnabled(enabled);
    SetProxyControlsEnabled(enabled && UseChkBox->IsSelected());
}

void SettingWnd::SetProxyControlsEnabled(bool enabled)
{
    kit::CControlUI* controls[] = {httpProxyOption, SOCK4ProxyOption, SOCK5ProxyOption, ServerEdit,
                                   ACountEdit,      DomainEdit,       PortEdit,         PasswordEdit};
    for (kit::CControlUI* control : controls)
        if (!control)
            return;
    for (kit::CControlUI* control : controls)
        control->SetEnabled(enabled);
}

void SettingWnd::SetTip(std::wstring_view text)
{
    if (TipLabel)
        TipLabel->SetText(text);
}

void SettingWnd::ShowMessageBox(std::wstring_view text)
{
    kit::MessageBoxW(GetHWND(), text, L"提示", kit::MB_OK);
}
