/*
 * Starts one of the two relay programs and learns its port and its quit thread from messages sent
 * to a temporary window. The window exists before the program does, because its handle is part of
 * the command line. The destructor uses the reported thread to ask the program to quit.
 */
#include "relay_programs_runner.h"

#include "channels/relay_command_line.h"
#include "platform/ipc/remote_send.h"
#include "platform/process/spawn.h"
#include "platform/queue/window_registry.h"
#include "util/folders.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace relaybench {
namespace {

constexpr platform::MessageId kEnhancedReport = 0x3600;

// The number after "<key>:" in a green report, or nothing.
std::optional<unsigned long> green_value(std::string_view report, std::string_view key)
{
    // "qxsocks:1080" with key "qxsocks" gives 1080, while "qxsocks-threadid:42" gives nothing for
    // that key, as a '-' stands where the colon must be. The copy into a string adds the
    // terminator strtoul needs.
    if (report.size() <= key.size() + 1 || report.substr(0, key.size()) != key || report[key.size()] != ':')
        return std::nullopt;
    return std::strtoul(std::string(report.substr(key.size() + 1)).c_str(), nullptr, 10);
}

} // namespace

std::unique_ptr<RelayProgram> RelayProgram::start(Kind kind, const std::wstring& install_dir)
{
    std::unique_ptr<RelayProgram> program(new RelayProgram);
    program->kind_ = kind;
    RelayProgram* self = program.get();
    bool timed_out = false;
    const platform::WindowHandle window = platform::register_window(
        [&](platform::WindowHandle, platform::MessageId message, platform::WParam wparam, platform::LParam lparam) {
            if (message == platform::WM_COPYDATA) {
                const auto* data = reinterpret_cast<const platform::CopyDataStruct*>(lparam);
                std::string_view report(static_cast<const char*>(data->lpData), data->cbData);
                if (auto thread = green_value(report, "qxsocks-threadid"))
                    self->quit_thread_ = static_cast<uint32_t>(*thread);
                else if (auto port = green_value(report, "qxsocks"))
                    self->port_ = static_cast<uint16_t>(*port);
            } else if (message == kEnhancedReport) {
                // This message carries port and thread together. A port of 0 ends the wait at
                // once, as if the time had run out.
                self->port_ = wparam > 0 ? static_cast<uint16_t>(wparam) : 0;
                self->quit_thread_ = static_cast<uint32_t>(lparam);
                timed_out = self->port_ == 0;
            } else if (message == platform::WM_TIMER) {
                timed_out = true;
            }
            return 0;
        });
    channels::RelayCommand command = kind == Kind::green
                                         ? channels::green_command(install_dir, window, nullptr, ::getpid())
                                         : channels::enhanced_command(install_dir, window, ::getpid());
    program->child_ = platform::spawn_program({command.program, command.arguments, {}});
    if (program->child_) {
        platform::set_timer(window, 1, std::chrono::seconds(15));
        // Green reports its two values in separate messages, so the loop goes on until both are in
        // or the timer fires.
        platform::MessageQueue::current()->run_modal_loop(
            [&] { return !timed_out && (self->port_ == 0 || self->quit_thread_ == 0); });
    }
    // The handler refers to local variables of this function, so the window must go before it
    // returns.
    platform::destroy_window(window);
    // Returning here destroys `program`, whose destructor ends a child that did start.
    if (program->port_ == 0 || program->quit_thread_ == 0)
        return nullptr;
    return program;
}

RelayProgram::~RelayProgram()
{
    const platform::MessageId quit = kind_ == Kind::green ? 0x3524 : 0x3601;
    if (quit_thread_)
        platform::ipc::post_remote_thread_message(util::runtime_dir(), quit_thread_, quit, 0, 0);
    if (!child_.wait_for_exit(std::chrono::seconds(1)))
        child_.kill();
}

} // namespace relaybench
