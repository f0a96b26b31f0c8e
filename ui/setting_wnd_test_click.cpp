#include "ui/setting_wnd.h"

#include "channels/channel_state.h"
#include "download/proxy_test.h"
#include "kit/edit.h"
#include "kit/window_messages.h"
#include "kit/option.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"
#include "util/encoding.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

// The test button: the proxy read from the controls and tested, then the
// chosen channel started.
namespace {

// The port as atol reads it: leading blanks and a sign, digits up to the
// first other character, 0 without digits.
int32_t port_of(const std::wstring& text)
{
    return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10));
}

} // namespace

bool SettingWnd::OnTestClick(kit::TNotifyUI& msg)
{
    if (msg.nType != kit::NotifyClick)
        return true;
    const bool use_proxy = UseChkBox && UseChkBox->IsSelected();
    if (use_proxy) {
        if (!ReadProxyFromControls())
            return true;
        if (TestProxyKeepingWindowsAlive()) {
            proxy.enabled = true;
            ShowMessageBox(L"代理测试通过！");
        } else {
            proxy.enabled = false;
            ShowMessageBox(L"您的网络(通过代理)不能连接到升级服务器,代理设置是否正确!");
        }
    }
    StartChosenChannels(use_proxy);
    if (close_held_) {
        close_held_ = false;
        PostMessage(platform::WM_CLOSE);
    }
    return true;
}

// The request runs on a worker while this thread keeps dispatching, so the
// windows go on painting and the main window's animation keeps moving. This
// window takes no input meanwhile and holds a close request until the click
// has been handled, so the effects come in the same order as if the thread
// had waited.
bool SettingWnd::TestProxyKeepingWindowsAlive()
{
    platform::MessageQueue* queue = platform::MessageQueue::current();
    if (!queue)
        return util::test_proxy(proxy);
    const ProxyInfo tested = proxy;
    std::atomic<bool> done{false};
    bool passed = false;
    platform::send_message(GetHWND(), kit::WM_ENABLE, 0, 0);
    proxy_test_running_ = true;
    std::thread worker([&] {
        passed = util::test_proxy(tested);
        done = true;
        queue->wake();
    });
    queue->run_modal_loop([&] { return !done.load(); });
    worker.join();
    proxy_test_running_ = false;
    platform::send_message(GetHWND(), kit::WM_ENABLE, 1, 0);
    return passed;
}

// Kind, address, port and login, in that order; false (after telling the
// user) when the address or the port is missing. What was read before the
// missing field stays in the record.
bool SettingWnd::ReadProxyFromControls()
{
    if (SOCK4ProxyOption && SOCK4ProxyOption->IsSelected())
        proxy.type = ProxyInfo::kSocks4;
    else if (SOCK5ProxyOption && SOCK5ProxyOption->IsSelected())
        proxy.type = ProxyInfo::kSocks5;
    else if (httpProxyOption && httpProxyOption->IsSelected())
        proxy.type = ProxyInfo::kHttp;

    std::wstring address = ServerEdit ? ServerEdit->GetText().str() : std::wstring();
    if (address.empty()) {
        ShowMessageBox(L"请输入代理服务器地址");
        return false;
    }
    proxy.address = util::wide_to_gbk(address);

    std::wstring port = PortEdit ? PortEdit->GetText().str() : std::wstring();
    if (port.empty()) {
        ShowMessageBox(L"请输入端口号");
        return false;
    }
    proxy.port = port_of(port);
    proxy.user = util::wide_to_gbk(ACountEdit ? ACountEdit->GetText().str() : std::wstring());
    proxy.password = util::wide_to_gbk(PasswordEdit ? PasswordEdit->GetText().str() : std::wstring());
    return true;
}

void SettingWnd::StartChosenChannels(bool use_proxy)
{
    ChannelState& channels = ChannelState::Instance();
    if (UseGreenChannel && UseGreenChannel->IsVisible() && UseGreenChannel->IsSelected()) {
        if (use_proxy)
            channels.SetUpstream(proxy);
        SetTip(L"检测到您勾选绿色通道，正在为您启动，请稍等！");
        if (channels.StartGreen(GetHWND(), use_proxy)) {
            SetControlsEnabled(false);
            platform::set_timer(GetHWND(), kGreenTimer, std::chrono::milliseconds(kChannelWaitMs));
        } else {
            UseGreenChannel->Selected(false);
            SetTip(L"绿色通道启动失败！");
        }
    }
    if (UseKcp && UseKcp->IsVisible() && UseKcp->IsSelected()) {
        SetTip(L"检测到您勾选增强通道，正在为您启动，请稍等！");
        if (channels.StartEnhanced(GetHWND())) {
            SetControlsEnabled(false);
            platform::set_timer(GetHWND(), kEnhancedTimer, std::chrono::milliseconds(kChannelWaitMs));
        } else {
            UseKcp->Selected(false);
            SetTip(L"增强通道启动失败！");
        }
    }
}
