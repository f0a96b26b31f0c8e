#pragma once

#include "kit/window_impl_base.h"
#include "util/proxy_info.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class SettingWnd;

namespace platform::ipc {
class Mailbox;
}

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
// The update flow lives in HandleCustomMessage (main_wnd_flow.cpp and
// main_wnd_channels.cpp): the download job's notifications, the relay
// programs' reports, the window's timers and the close guard.
//
// The panel with the update and settings buttons stays hidden, so the
// title row carries two glyph buttons that do what those two do, shown only
// while the window is idle; F2 clicks the settings one.
//
// Created, run and deleted on the main (UI) thread. The controls belong to
// the kit's layout; the window only refers to them. The download manager
// gets this window's handle as its notify window in InitWindow, and the
// process's mailbox for other processes' messages is opened there too (the
// relay programs report through it), for as long as the window lives.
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
    // Where the window's last picture is written as a PNG when it closes
    // (empty: nowhere), for runs without a display.
    void SetClosingPicture(std::string path) { closing_picture_ = std::move(path); }
    // Also writes every status text, as UTF-8 and one a line, to `stream`
    // (null: nowhere), so a run without a display can be followed.
    void EchoStatusTo(std::FILE* stream) { status_echo_ = stream; }
    void SetBusy();
    void SetIdle();

    bool OnCloseClick(kit::TNotifyUI& msg);
    bool OnUpdateClick(kit::TNotifyUI& msg);
    bool OnSettingClick(kit::TNotifyUI& msg);

    // The window's timers.
    static constexpr kit::WParam TIMER_GREEN_START = 2801;
    static constexpr kit::WParam TIMER_ENHANCED_START = 2802;
    static constexpr kit::WParam TIMER_PROGRESS = 2803;

protected:
    // F2 is taken here, ahead of a focused control, so that no control can
    // swallow it.
    kit::LResult HandleMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam) override;
    // Shows a message box owned by this window; returns when it closed.
    // With the status echoed (EchoStatusTo) the message is written there
    // instead, as "caption: text".
    virtual int ShowMessageBox(std::wstring_view text, std::wstring_view caption);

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
    // The title row's twins of UpdateBtn and ComSettingBtn.
    kit::CButtonUI* RetryGlyphBtn = nullptr;
    kit::CButtonUI* SettingGlyphBtn = nullptr;
    kit::CGifAnimUI* GifAnim = nullptr;
    ProxyInfo proxy;

private:
    void AttachButtons();
    void FindStatusControls();
    void FindAccountControls();

    // The update flow.
    void OnDownloadNotify(kit::WParam code, kit::LParam value);
    void StartGreenChannel();
    void StartEnhancedChannel();
    void OnGreenReport(kit::LParam value);
    void OnEnhancedReport(kit::WParam port, kit::LParam quit_thread);
    void OnFlowTimer(kit::WParam id);
    void OnProgressTick();
    bool CloseRefused() const;
    void SetTimer(kit::WParam id, int period_ms);
    void KillTimer(kit::WParam id);
    void ClearNewsToolTip();
    void EchoLine(std::wstring_view text);

    wchar_t m_account[kArgumentFieldSize] = {};
    wchar_t m_password[kArgumentFieldSize] = {};
    bool auto_start = false;

protected:
    // The update flow's state; it lives with the window.
    bool green_starting = false;
    bool enhanced_starting = false;
    int progress_percent = 0;

private:
    // Between a start (or a job's start report) and that job's end report.
    // The manager's busy flag is cleared only after the end report, so the
    // close guard asks for both.
    bool job_running_ = false;
    // The close request the window posts itself once the installer is in
    // place; the guard lets it pass.
    bool closing_when_done_ = false;
    // The settings window while it runs modally over this one (its loop is
    // then on the stack, inside OnSettingClick).
    SettingWnd* open_settings_ = nullptr;
    // A close request that passed the guard while the settings were open:
    // they are ended first, then the request is posted again (its wParam).
    std::optional<kit::WParam> close_after_settings_;
    std::unique_ptr<platform::ipc::Mailbox> mailbox_;
    std::string closing_picture_;
    std::FILE* status_echo_ = nullptr;
};
