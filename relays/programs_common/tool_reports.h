#pragma once

#include "platform/queue/messages.h"

#include <cstdint>
#include <sys/types.h>

// What the relay programs tell the tool's window, over the cross-process
// path of the runtime folder. True when the tool's mailbox took it.
namespace relays::programs {

inline constexpr platform::MessageId kGreenQuitMessage = 0x3524;
inline constexpr platform::MessageId kEnhancedReportMessage = 0x3600;
inline constexpr platform::MessageId kEnhancedQuitMessage = 0x3601;

// greenlink: WM_COPYDATA "qxsocks-threadid:<thread>", then "qxsocks:<port>".
bool report_green_endpoint(pid_t tool, platform::WindowHandle window, platform::ThreadId quit_thread,
                           uint16_t port);

// turbolinkLocal: message 0x3600 with wParam `port` and lParam
// `quit_thread`; (0, 0) reports a failed start.
bool report_enhanced_endpoint(pid_t tool, platform::WindowHandle window, platform::ThreadId quit_thread,
                              uint16_t port);

} // namespace relays::programs
