// The update flow's reactions to the download job, the window's timers and
// the requests to close: everything that reaches CMainWnd through the kit's
// custom-message hook. The relay programs' side is main_wnd_channels.cpp.
#include "ui/main_wnd.h"

#include "channels/channel_installed.h"
#include "channels/channel_state.h"
#include "download/data_manager.h"
#include "download/download_notify.h"
#include "kit/label.h"
#include "kit/message_box.h"
#include "kit/progress.h"
#include "kit/rich_edit.h"
#include "kit/window_messages.h"
#include "platform/queue/message_sender.h"
#include "platform/queue/window_registry.h"
#include "ui/setting_wnd.h"
#include "util/format.h"
#include "util/support_log.h"

#include <chrono>

namespace {

// Codes the window accepts although the download job never sends them.
constexpr kit::WParam NOTIFY_EXTRACTING = 101;
constexpr kit::WParam NOTIFY_PROGRESS = 102;
constexpr kit::WParam NOTIFY_TEXT = 103;
constexpr kit::WParam NOTIFY_ERROR = 104;
constexpr kit::WParam NOTIFY_ANNOUNCEMENT = 110;

constexpr int kProgressPeriodMs = 1000;
constexpr int kProgressStep = 3;
// The simulated progress stops here; only the job's end shows 100.
constexpr int kProgressHold = 96;

std::wstring progress_text(int percent)
{
    return util::format_wide(L"正在下载文件:%d%%", percent);
}

// A text parameter of a sent notification, valid while it is handled.
std::wstring_view text_of(kit::LParam value)
{
    const auto* text = reinterpret_cast<const wchar_t*>(value);
    return text ? std::wstring_view(text) : std::wstring_view();
}

} // namespace

kit::LResult CMainWnd::HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                           bool& handled)
{
    handled = false;
    switch (msg) {
    case WM_DOWNLOAD_NOTIFY:
        handled = true;
        OnDownloadNotify(wParam, lParam);
        return 0;
    case platform::WM_COPYDATA:
        // Only the green program this window started may report; anything
        // else goes on to the kit untouched.
        if (ChannelState::Instance().IsGreenSender(platform::current_message_sender()))
            OnGreenReport(lParam);
        return 0;
    case kEnhancedReportMessage:
        if (ChannelState::Instance().IsEnhancedSender(platform::current_message_sender()))
            OnEnhancedReport(wParam, lParam);
        return 0;
    case platform::WM_TIMER:
        OnFlowTimer(wParam & 0xFFFF);
        return 0;
    case platform::WM_CLOSE:
        if (CloseRefused()) {
            handled = true;
            ShowMessageBox(L"正在下载安装程序，请不要关闭程序", L"提示");
        } else if (open_settings_) {
            // The settings window's modal loop runs above this one: it is
            // ended as its cancel would end it, and the close follows once
            // it is gone, so no window is left behind without its owner.
            handled = true;
            close_after_settings_ = wParam;
            open_settings_->Close(kit::IDCANCEL);
        } else if (!closing_picture_.empty()) {
            m_PaintManager.SaveFrameToPng(closing_picture_);
        }
        return 0;
    case kit::WM_NCLBUTTONDBLCLK:
        // The window keeps its size: a double click on the caption neither
        // maximises nor restores it.
        handled = true;
        return 0;
    default:
        return 0;
    }
}

void CMainWnd::OnDownloadNotify(kit::WParam code, kit::LParam value)
{
    // A channel request that does nothing, its program not being installed,
    // keeps the failed job's tooltip, so its whole text can still be read.
    const bool request_without_program =
        value == 1 && ((code == NOTIFY_GREEN_CHANNEL && !util::green_channel_installed()) ||
                       (code == NOTIFY_ENHANCED_CHANNEL && !util::enhanced_channel_installed()));
    if (!request_without_program)
        ClearNewsToolTip();

    switch (code) {
    case NOTIFY_EXTRACTING:
        SetStatusText(L"正在解压资源文件");
        break;
    case NOTIFY_PROGRESS:
        if (UpdateProgress)
            UpdateProgress->SetValue(static_cast<int>(value));
        SetStatusText(progress_text(static_cast<int>(value)));
        break;
    case NOTIFY_TEXT:
    case NOTIFY_STATUS:
        SetStatusText(text_of(value));
        break;
    case NOTIFY_ERROR:
    case NOTIFY_FAILED:
        // The job has ended: the simulated progress must not write over
        // the error the user has to read.
        job_running_ = false;
        KillTimer(TIMER_PROGRESS);
        SetStatusText(text_of(value));
        if (UpdateNews)
            UpdateNews->SetToolTip(text_of(value));
        SetIdle();
        break;
    case NOTIFY_DONE:
        job_running_ = false;
        KillTimer(TIMER_PROGRESS);
        SetStatusText(progress_text(100));
        if (UpdateProgress)
            UpdateProgress->SetValue(100);
        closing_when_done_ = true;
        PostMessage(platform::WM_CLOSE, 0, 0);
        break;
    case NOTIFY_ANNOUNCEMENT:
        if (AnnouncementNews)
            AnnouncementNews->SetText(text_of(value));
        break;
    case NOTIFY_GREEN_CHANNEL:
        if (value == 1)
            StartGreenChannel();
        else
            ChannelState::Instance().StopGreen();
        break;
    case NOTIFY_ENHANCED_CHANNEL:
        if (value == 1)
            StartEnhancedChannel();
        else
            ChannelState::Instance().StopEnhanced();
        break;
    case NOTIFY_JOB_STARTED:
        // Each job counts its simulated progress from 0.
        job_running_ = true;
        progress_percent = 0;
        SetTimer(TIMER_PROGRESS, kProgressPeriodMs);
        break;
    default:
        break;
    }
}

void CMainWnd::OnFlowTimer(kit::WParam id)
{
    switch (id) {
    case TIMER_GREEN_START:
        KillTimer(TIMER_GREEN_START);
        green_starting = false;
        util::support_line("green channel start timed out: no report within 5 s; the job starts again");
        SetStatusText(L"绿色通道启动超时，启动增强通道。");
        SetIdle();
        StartDownload();
        break;
    case TIMER_ENHANCED_START:
        KillTimer(TIMER_ENHANCED_START);
        enhanced_starting = false;
        util::support_line("enhanced channel start timed out: no report within 5 s");
        SetStatusText(L"增强通道启动超时，请重新尝试或者联系您的客服。");
        SetIdle();
        break;
    case TIMER_PROGRESS:
        OnProgressTick();
        break;
    default:
        break;
    }
}

void CMainWnd::OnProgressTick()
{
    progress_percent += kProgressStep;
    SetStatusText(progress_text(progress_percent));
    if (UpdateProgress)
        UpdateProgress->SetValue(progress_percent);
    if (progress_percent >= kProgressHold)
        KillTimer(TIMER_PROGRESS);
}

bool CMainWnd::CloseRefused() const
{
    if (closing_when_done_)
        return false;
    return (job_running_ && CDataManager::GetInstance().IsBusy()) || green_starting || enhanced_starting;
}

int CMainWnd::ShowMessageBox(std::wstring_view text, std::wstring_view caption)
{
    // A run that follows its status on a stream has nobody to answer a
    // box: the message goes there, and the window takes the next request.
    if (status_echo_) {
        EchoLine(std::wstring(caption) + L": " + std::wstring(text));
        return kit::IDOK;
    }
    return kit::MessageBoxW(GetHWND(), text, caption, kit::MB_OK);
}

void CMainWnd::SetTimer(kit::WParam id, int period_ms)
{
    platform::set_timer(GetHWND(), id, std::chrono::milliseconds(period_ms));
}

void CMainWnd::KillTimer(kit::WParam id)
{
    platform::kill_timer(GetHWND(), id);
}

void CMainWnd::ClearNewsToolTip()
{
    if (UpdateNews)
        UpdateNews->SetToolTip(L"");
}
