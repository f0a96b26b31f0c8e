/*
 * Keeps one channel at most chosen and finishes a channel start that is already under way. Ticking
 * a box clears the other, whose own handler then runs and stops early because it sees an unticked
 * box. After a start, reports and timers arrive through HandleCustomMessage: a success copies the
 * local endpoint into proxy, which GetProxyInfo hands out, and posts the close, while a time-out
 * gives the controls back for another try.
 */
#include "ui/setting_wnd.h"

#include "channels/channel_state.h"
#include "channels/config_store.h"
#include "kit/option.h"
#include "kit/window_messages.h"
#include "platform/queue/message_sender.h"
#include "platform/queue/window_registry.h"

#include <string_view>

// The two channel boxes, which exclude each other and are mirrored in
// config.ini at once, and the reports and time-outs of a channel this
// window started.

bool SettingWnd::OnGreenChanged(kit::TNotifyUI& msg)
{
    if (msg.nType != kit::NotifySelectChanged || !UseGreenChannel)
        return true;
    ChannelState& channels = ChannelState::Instance();
    const bool ticked = UseGreenChannel->IsSelected();
    // Restoring a remembered tick while the choice is already set writes nothing.
    if (ticked != channels.green_chosen()) {
        channels.set_green_chosen(ticked);
        util::config_write_int("GreenChannelActive", ticked ? 1 : 0);
    }
    if (ticked && testBtn) {
        if (UseKcp)
            UseKcp->Selected(false);
        testBtn->SetEnabled(true);
        // Written here as well, so the flag is cleared even when the layout has no UseKcp box.
        util::config_write_int("KCPActive", 0);
    }
    return true;
}

bool SettingWnd::OnKcpChanged(kit::TNotifyUI& msg)
{
    if (msg.nType != kit::NotifySelectChanged || !UseKcp)
        return true;
    const bool ticked = UseKcp->IsSelected();
    util::config_write_int("KCPActive", ticked ? 1 : 0);
    if (!ticked)
        return true;
    if (UseGreenChannel)
        UseGreenChannel->Selected(false);
    if (testBtn)
        testBtn->SetEnabled(true);
    ChannelState& channels = ChannelState::Instance();
    // Usually cleared already by OnGreenChanged through the untick above; this covers a layout
    // without that box.
    if (channels.green_chosen()) {
        channels.set_green_chosen(false);
        util::config_write_int("GreenChannelActive", 0);
    }
    return true;
}

kit::LResult SettingWnd::HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                             bool& handled)
{
    handled = false;
    switch (msg) {
    case platform::WM_COPYDATA:
        // Only the green program the tool started may report.
        if (ChannelState::Instance().IsGreenSender(platform::current_message_sender()))
            OnGreenReport(lParam);
        return 0;
    case kEnhancedReportMessage:
        if (ChannelState::Instance().IsEnhancedSender(platform::current_message_sender()))
            OnEnhancedReport(wParam, lParam);
        return 0;
    case platform::WM_TIMER:
        // Timer ids are compared by their low 16 bits; 2800 and 2801 both fit.
        OnChannelTimer(wParam & 0xFFFF);
        return 0;
    case kit::WM_NCLBUTTONDBLCLK:
        handled = true;
        return 0;
    case platform::WM_CLOSE:
        // The test still runs in this window's code, so the request is only noted in close_held_
        // and kept from the kit.
        if (proxy_test_running_) {
            close_held_ = true;
            handled = true;
        }
        return 0;
    default:
        return 0;
    }
}

void SettingWnd::OnGreenReport(kit::LParam lParam)
{
    ChannelState& channels = ChannelState::Instance();
    const std::string_view report = platform::copy_data_bytes(lParam);
    // Gives 1 for an endpoint that is up and 2 for a program still starting; an empty report
    // counts as failed. Only 1 stops the timer, so after a failure the controls come back through
    // OnChannelTimer.
    const int result = report.empty() ? 0 : channels.HandleGreenReport(report);
    if (result == 1) {
        platform::kill_timer(GetHWND(), kGreenTimer);
        channels.GreenEndpoint(proxy);
        SetControlsEnabled(true);
        SetTip(L"绿色通道启动成功，请关闭窗口尝试升级！");
        // Posted, not called, so this handler returns first and the close still passes the proxy
        // test guard.
        PostMessage(platform::WM_CLOSE, 1, 0);
    } else if (result == 2) {
        SetTip(L"绿色通道程序开始启动！");
    } else {
        SetTip(L"绿色通道启动失败, 请联系您的客服。");
    }
}

void SettingWnd::OnEnhancedReport(kit::WParam wParam, kit::LParam lParam)
{
    ChannelState& channels = ChannelState::Instance();
    if (channels.HandleEnhancedReport(static_cast<int32_t>(wParam), static_cast<uint32_t>(lParam))) {
        platform::kill_timer(GetHWND(), kEnhancedTimer);
        channels.EnhancedEndpoint(proxy);
        SetControlsEnabled(true);
        SetTip(L"增强通道启动成功，请关闭窗口尝试登录！");
        PostMessage(platform::WM_CLOSE, 1, 0);
    } else {
        SetTip(L"增强通道启动失败, 请联系您的客服。");
    }
}

void SettingWnd::OnChannelTimer(platform::WParam id)
{
    if (id == kGreenTimer) {
        // The timer repeats until killed, so it is stopped at its first tick.
        platform::kill_timer(GetHWND(), kGreenTimer);
        SetControlsEnabled(true);
        SetTip(L"绿色通道启动超时，请重新尝试或者联系您的客服。");
    } else if (id == kEnhancedTimer) {
        platform::kill_timer(GetHWND(), kEnhancedTimer);
        SetControlsEnabled(true);
        SetTip(L"增强通道启动超时，请重新登录或者联系您的客服。");
    }
}
