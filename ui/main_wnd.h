#pragma once

#include "kit/window_impl_base.h"
#include "util/proxy_info.h"

#include <string_view>

namespace kit {
class CButtonUI;
class CControlUI;
class CEditUI;
class CGifAnimUI;
class CLabelUI;
class COptionUI;
class CProgressUI;
class CRichEditUI;
}

// The tool's only top-level window, built from layout resource 101: an
// animated background, a status text and a progress bar over a hidden
// panel with the account fields and the update button. It holds the
// command-line account and password and the run's proxy choice, starts
// download jobs and reacts to its buttons and to Enter.
//
// Created, run and deleted on the main (UI) thread. The controls belong to
// the kit's layout; the window only refers to them. The download manager
// gets this window's handle as its notify window in InitWindow.
class CMainWnd : public kit::WindowImplBase {
public:
    // Room of each argument field, terminator included.
    static constexpr std::size_t kArgumentFieldSize = 32;

    CMainWnd();
    ~CMainWnd() override;

    std::wstring_view GetWindowClassName() const override;
    void InitWindow() override;
    std::wstring GetSkinFile() override;
    kit::LResult ResponseDefaultKeyEvent(kit::WParam key) override;
    kit::ResourceType GetResourceType() const override;
    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override;
    kit::CControlUI* CreateControl(std::wstring_view class_name) override;

    // The command-line values, set before Create. Longer values are cut to
    // what the field holds (31 characters).
    void SetAccount(std::wstring_view account);
    void SetPassword(std::wstring_view password);
    const wchar_t* GetAccount() const { return m_account; }
    const wchar_t* GetPassword() const { return m_password; }
    bool IsAutoStart() const { return auto_start; }
    const ProxyInfo& GetProxy() const { return proxy; }

    // Starts the job, the animation and the first status text, then runs
    // the window modally; returns the modal result once it is destroyed.
    int RunModal();
    // Busy state, then one download job with the window's proxy (or the
    // manager's own when the window has none).
    void StartDownload();
    void SetStatusText(std::wstring_view text);
    void SetBusy();
    void SetIdle();

    bool OnCloseClick(kit::TNotifyUI& msg);
    bool OnUpdateClick(kit::TNotifyUI& msg);
    bool OnSettingClick(kit::TNotifyUI& msg);

protected:
    kit::CLabelUI* UpdateNews = nullptr;
    kit::CRichEditUI* AnnouncementNews = nullptr;
    kit::CProgressUI* UpdateProgress = nullptr;
    kit::CEditUI* AcountEdit = nullptr;
    kit::CEditUI* PasswordEdit = nullptr;
    kit::COptionUI* OpenSoftWareChkBox = nullptr;
    kit::CButtonUI* UpdateBtn = nullptr;
    kit::CLabelUI* BgLogTextLabel = nullptr;
    kit::CControlUI* UpdateProcess = nullptr;
    kit::CControlUI* EditProcess = nullptr;
    kit::CButtonUI* ComSettingBtn = nullptr;
    kit::CGifAnimUI* GifAnim = nullptr;
    ProxyInfo proxy;

private:
    template <class T>
    T* Find(std::wstring_view name, std::wstring_view kind);
    void AttachButtons();
    void FindStatusControls();
    void FindAccountControls();

    wchar_t m_account[kArgumentFieldSize] = {};
    wchar_t m_password[kArgumentFieldSize] = {};
    bool auto_start = false;

protected:
    // The update flow's state; it lives with the window.
    bool green_starting = false;
    bool enhanced_starting = false;
    int progress_percent = 0;
};
