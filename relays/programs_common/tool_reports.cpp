/*
 * Tells the tool's window which port an endpoint has and which thread takes its quit message. One
 * function sends two texts in turn, the other posts both numbers in a single message; without a
 * runtime folder both return false.
 */
#include "relays/programs_common/tool_reports.h"

#include "platform/ipc/remote_send.h"
#include "util/folders.h"

#include <string>

namespace relays::programs {

bool report_green_endpoint(pid_t tool, platform::WindowHandle window, platform::ThreadId quit_thread,
                           uint16_t port)
{
    const std::wstring folder = util::runtime_dir();
    // Thread 4711 with port 1080 gives "qxsocks-threadid:4711" and "qxsocks:1080".
    const std::string thread_report = "qxsocks-threadid:" + std::to_string(quit_thread);
    const std::string port_report = "qxsocks:" + std::to_string(port);
    // The quit thread first: once the tool hears the port it may ask the
    // program to quit at any time.
    return !folder.empty() && platform::ipc::send_remote_copydata(folder, tool, window, 0, thread_report) &&
           platform::ipc::send_remote_copydata(folder, tool, window, 0, port_report);
}

bool report_enhanced_endpoint(pid_t tool, platform::WindowHandle window, platform::ThreadId quit_thread,
                              uint16_t port)
{
    const std::wstring folder = util::runtime_dir();
    // Port and thread travel together, so no order has to be kept between them as in the green
    // report.
    return !folder.empty() && platform::ipc::post_remote_message(folder, tool, window, kEnhancedReportMessage,
                                                                 static_cast<platform::WParam>(port),
                                                                 static_cast<platform::LParam>(quit_thread));
}

} // namespace relays::programs
