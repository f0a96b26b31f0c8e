// The update flow's side of the two relay programs: starting them when the
// download job asks for a channel, and their reports of the local endpoint,
// which the next job then downloads through.
#include "ui/main_wnd.h"

#include "channels/channel_installed.h"
#include "channels/channel_state.h"

#include <cstdint>
#include <string_view>

namespace {

constexpr int kChannelStartTimeoutMs = 5000;

} // namespace

void CMainWnd::StartGreenChannel()
{
    if (!util::green_channel_installed())
        return;
    SetStatusText(L"尝试启动绿色通道，请不要关闭窗口！");
    ChannelState& channels = ChannelState::Instance();
    bool use_upstream = false;
    // The window's own proxy becomes the relay's way out, unless it is the
    // green endpoint itself (a relay through itself would loop).
    if (proxy.type != ProxyInfo::kNone && !channels.IsGreenEndpoint(proxy)) {
        channels.SetUpstream(proxy);
        use_upstream = true;
    }
    if (channels.StartGreen(GetHWND(), use_upstream)) {
        green_starting = true;
        SetTimer(TIMER_GREEN_START, kChannelStartTimeoutMs);
    } else {
        SetIdle();
        SetStatusText(L"绿色通道启动失败！");
    }
}

void CMainWnd::StartEnhancedChannel()
{
    if (!util::enhanced_channel_installed())
        return;
    SetStatusText(L"尝试启动增强通道，请不要关闭窗口！");
    if (ChannelState::Instance().StartEnhanced(GetHWND())) {
        enhanced_starting = true;
        SetTimer(TIMER_ENHANCED_START, kChannelStartTimeoutMs);
    } else {
        SetIdle();
        SetStatusText(L"增强通道启动失败！");
    }
}

void CMainWnd::OnGreenReport(kit::LParam value)
{
    ChannelState& channels = ChannelState::Instance();
    const std::string_view report = platform::copy_data_bytes(value);
    const int result = report.empty() ? 0 : channels.HandleGreenReport(report);
    switch (result) {
    case 1:
        KillTimer(TIMER_GREEN_START);
        channels.GreenEndpoint(proxy);
        green_starting = false;
        SetStatusText(L"绿色通道启动成功，自动尝试升级！");
        StartDownload();
        break;
    case 2:
        // The quit thread comes before the port. A late one must not hide
        // the success text of an endpoint already up.
        if (green_starting)
            SetStatusText(L"绿色通道程序开始启动！");
        break;
    default:
        // The start timer keeps running: its time-out restarts the job once
        // more, without the channel.
        SetStatusText(L"绿色通道启动失败, 启动增强通道。");
        StartDownload();
        break;
    }
}

void CMainWnd::OnEnhancedReport(kit::WParam port, kit::LParam quit_thread)
{
    ChannelState& channels = ChannelState::Instance();
    if (channels.HandleEnhancedReport(static_cast<int32_t>(port), static_cast<uint32_t>(quit_thread))) {
        KillTimer(TIMER_ENHANCED_START);
        channels.EnhancedEndpoint(proxy);
        enhanced_starting = false;
        SetStatusText(L"增强通道启动成功，请关闭窗口尝试登录！");
        StartDownload();
    } else {
        // The time-out follows and leaves the window idle.
        SetStatusText(L"增强通道启动失败, 请联系您的客服。");
    }
}
