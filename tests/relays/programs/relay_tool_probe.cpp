// Stands as the tool for the tests that kill the tool: starts a relay
// program through ChannelState (argument "green" or "enhanced"), waits for
// its report, prints "relay=<pid>" and "up=<0|1>" and "end", then waits to
// be killed. It lives in the test's installation folder, beside the relays.
#include "channels/channel_state.h"
#include "platform/ipc/mailbox.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"
#include "util/folders.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool green = argc > 1 && std::strcmp(argv[1], "green") == 0;
    platform::MessageQueue queue;
    auto mailbox = platform::ipc::Mailbox::open_for_windows(util::runtime_dir());
    ChannelState state;
    bool reported = false;
    bool up = false;
    platform::WindowHandle window = platform::register_window(
        [&](platform::WindowHandle, platform::MessageId message, platform::WParam wparam, platform::LParam lparam) {
            if (message == platform::WM_COPYDATA) {
                const auto* data = reinterpret_cast<const platform::CopyDataStruct*>(lparam);
                if (state.HandleGreenReport(
                        std::string_view(static_cast<const char*>(data->lpData), data->cbData)) == 1)
                    reported = up = true;
            } else if (message == kEnhancedReportMessage) {
                up = state.HandleEnhancedReport(static_cast<int32_t>(wparam), static_cast<uint32_t>(lparam));
                reported = true;
            } else if (message == platform::WM_TIMER) {
                reported = true;
            }
            return 0;
        });
    if (!mailbox || !window)
        return 1;
    const bool started = green ? state.StartGreen(window, false) : state.StartEnhanced(window);
    if (!started)
        return 1;
    platform::set_timer(window, 1, std::chrono::seconds(15));
    queue.run_modal_loop([&] { return !reported; });
    const pid_t relay = green ? state.green_process().child.pid() : state.enhanced_process().child.pid();
    std::printf("relay=%d\nup=%d\nend\n", static_cast<int>(relay), up ? 1 : 0);
    std::fflush(stdout);
    for (;;)
        ::pause();
}
