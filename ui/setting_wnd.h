#pragma once

#include "kit/window_impl_base.h"
#include "util/proxy_info.h"

#include <string_view>

namespace kit {
class CButtonUI;
class CEditUI;
class CLabelUI;
class COptionUI;
}

// The communication-settings window, built from layout resource 113: the
// user's proxy (kind, address, port, login) with a test through it, and the
// green and enhanced channels, which the window starts itself and watches
// until they report their endpoint. It works on a copy of the main window's
// proxy and hands it back when it closes; it writes nothing to config.ini
// but the two channel flags.
//
// Created, run modally and deleted on the main (UI) thread. The controls
// belong to the kit's layout; the window only refers to them.
class SettingWnd : public kit::WindowImplBase {
public:
    // Timers of this window.
    static constexpr platform::WParam kGreenTimer = 2800;
    static constexpr platform::WParam kEnhancedTimer = 2801;
    static constexpr unsigned kChannelWaitMs = 5000;

    explicit SettingWnd(const ProxyInfo& proxy);
    ~SettingWnd() override;

    std::wstring_view GetWindowClassName() const override;
    void InitWindow() override;
    std::wstring GetSkinFile() override;
    kit::LResult ResponseDefaultKeyEvent(kit::WParam key) override;
    kit::ResourceType GetResourceType() const override;
    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override;

    // A copy of the window's proxy record, as the user left it.
    ProxyInfo GetProxyInfo() const { return proxy; }

    bool OnTestClick(kit::TNotifyUI& msg);
    bool OnUseProxyClick(kit::TNotifyUI& msg);
    bool OnGreenChanged(kit::TNotifyUI& msg);
    bool OnKcpChanged(kit::TNotifyUI& msg);
    void SetControlsEnabled(bool enabled);
    void SetProxyControlsEnabled(bool enabled);
    void SetTip(std::wstring_view text);

protected:
    kit::COptionUI* UseChkBox = nullptr;
    kit::COptionUI* httpProxyOption = nullptr;
    kit::COptionUI* SOCK4ProxyOption = nullptr;
    kit::COptionUI* SOCK5ProxyOption = nullptr;
    kit::CEditUI* ServerEdit = nullptr;
    kit::CEditUI* ACountEdit = nullptr;
    kit::CEditUI* DomainEdit = nullptr;
    kit::CEditUI* PortEdit = nullptr;
    kit::CEditUI* PasswordEdit = nullptr;
    kit::CButtonUI* testBtn = nullptr;
    kit::COptionUI* UseGreenChannel = nullptr;
    kit::COptionUI* UseKcp = nullptr;
    kit::CLabelUI* TipLabel = nullptr;
    kit::CButtonUI* closebtn = nullptr;
    ProxyInfo proxy;

private:
    void AttachHandlers();
    void FindControls();
    void FillProxyControls();
    void RestoreChannelBoxes();
    bool ReadProxyFromControls();
    void StartChosenChannels(bool use_proxy);
    void OnGreenReport(kit::LParam lParam);
    void OnEnhancedReport(kit::WParam wParam, kit::LParam lParam);
    void OnChannelTimer(platform::WParam id);
    void ShowMessageBox(std::wstring_view text);
    bool TestProxyKeepingWindowsAlive();

    // A proxy test is running; a close request waits until it is over.
    bool proxy_test_running_ = false;
    bool close_held_ = false;
};
