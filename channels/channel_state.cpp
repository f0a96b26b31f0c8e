#include "channels/channel_state.h"

#include "channels/relay_report.h"
#include "platform/process/secret_pipe.h"
#include "platform/process/spawn.h"
#include "util/folders.h"
#include "util/lazy_singleton.h"
#include "util/tool_settings.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace {

struct Endpoint {
    const util::GbkString& address;
    const util::GbkString& user;
    const util::GbkString& password;
};

Endpoint green_endpoint()
{
    const util::ToolSettings& s = util::tool_settings();
    return {s.green_channel_address, s.green_channel_user, s.green_channel_password};
}

Endpoint enhanced_endpoint()
{
    const util::ToolSettings& s = util::tool_settings();
    return {s.enhanced_channel_address, s.enhanced_channel_user, s.enhanced_channel_password};
}

FixedProxyRecord endpoint_record(uint16_t port, const Endpoint& endpoint)
{
    return FixedProxyRecord::socks5_endpoint(port, endpoint.address, endpoint.user, endpoint.password);
}

bool names_endpoint(const ProxyInfo& proxy, const Endpoint& endpoint)
{
    FixedProxyRecord record;
    record.take_over(proxy);
    FixedProxyRecord wanted = endpoint_record(0, endpoint);
    return record.kind == FixedProxyRecord::kSocks5 && record.address == wanted.address &&
           record.user == wanted.user && record.password == wanted.password;
}

void fill_endpoint(ProxyInfo& proxy, uint16_t port, const Endpoint& endpoint)
{
    if (port == 0) {
        proxy.type = ProxyInfo::kNone;
        proxy.enabled = false;
        return;
    }
    proxy.enabled = true;
    proxy.port = port;
    proxy.type = ProxyInfo::kSocks5;
    proxy.user = endpoint.user;
    proxy.password = endpoint.password;
    proxy.address = endpoint.address;
}

} // namespace

ChannelState& ChannelState::Instance()
{
    return util::LazySingleton<ChannelState>::instance();
}

ChannelState::ChannelState(QuitPoster post_quit) : post_quit_(std::move(post_quit)) {}

bool ChannelState::Start(RelayProcess& record, platform::FdWatch& exit_watch, channels::RelayCommand command)
{
    if (util::tool_settings().channel_logins_refused || !command.fits())
        return false;
    platform::SpawnRequest request{command.program, std::move(command.arguments), {}};
    platform::UniqueFd password_pipe;
    if (!command.password.empty()) {
        password_pipe = platform::secret_pipe(command.password);
        if (!password_pipe)
            return false;
        request.passed_fds.push_back({password_pipe.get(), 3});
    }
    platform::ChildProcess child = platform::spawn_program(request);
    if (!child)
        return false;
    record.child = std::move(child);
    record.command_line = std::move(command.shown);
    record.started_pid = record.child.pid();
    // A program that ends by itself is reaped at once rather than left a
    // zombie until the next start or the shutdown.
    if (platform::MessageQueue* queue = platform::MessageQueue::current()) {
        exit_watch = queue->watch_fd(record.child.pidfd(), POLLIN, [&record, &exit_watch](short) {
            exit_watch.reset();
            record.child.wait_for_exit(std::chrono::milliseconds(0));
        });
    }
    return true;
}

bool ChannelState::StartGreen(platform::WindowHandle window, bool use_upstream)
{
    StopEnhanced();
    StopGreen();
    // A proxy choice with no kind ("use a proxy" ticked, no type chosen)
    // carries no upstream: the program starts without one.
    const FixedProxyRecord* upstream =
        use_upstream && current_proxy_.kind != FixedProxyRecord::kNone ? &current_proxy_ : nullptr;
    return Start(green_process_, green_exit_watch_,
                 channels::green_command(util::module_dir(), window, upstream, ::getpid()));
}

bool ChannelState::StartEnhanced(platform::WindowHandle window)
{
    StopGreen();
    StopEnhanced();
    return Start(enhanced_process_, enhanced_exit_watch_,
                 channels::enhanced_command(util::module_dir(), window, ::getpid()));
}

void ChannelState::StopGreen()
{
    // The watch ends before the pidfd it watches is closed.
    green_exit_watch_.reset();
    util::stop_relay_process(green_process_, green_quit_thread_, kGreenQuitMessage, post_quit_);
}

void ChannelState::StopEnhanced()
{
    enhanced_exit_watch_.reset();
    util::stop_relay_process(enhanced_process_, enhanced_quit_thread_, kEnhancedQuitMessage, post_quit_);
}

int ChannelState::HandleGreenReport(std::string_view report)
{
    channels::GreenReport parsed = channels::parse_green_report(report);
    switch (parsed.kind) {
    case channels::GreenReport::kPort: {
        auto port = static_cast<uint16_t>(parsed.value & 0xFFFF);
        if (port == 0)
            return 0;
        SetGreenPort(port);
        return 1;
    }
    case channels::GreenReport::kQuitThread:
        green_quit_thread_ = static_cast<uint32_t>(parsed.value);
        return green_quit_thread_ != 0 ? 2 : 0;
    case channels::GreenReport::kUnrecognised:
        break;
    }
    return 0;
}

bool ChannelState::HandleEnhancedReport(int32_t wparam, uint32_t lparam)
{
    enhanced_quit_thread_ = lparam;
    // A port whose low 16 bits are 0 is no port: failed, like the green
    // report of such a port, rather than "up" with nothing stored.
    auto port = static_cast<uint16_t>(wparam & 0xFFFF);
    if (wparam <= 0 || lparam == 0 || port == 0)
        return false;
    SetEnhancedPort(port);
    return true;
}

void ChannelState::SetGreenPort(uint16_t port)
{
    green_port_ = port;
    if (port != 0)
        current_proxy_ = endpoint_record(port, green_endpoint());
}

void ChannelState::SetEnhancedPort(uint16_t port)
{
    if (port == 0)
        return;
    enhanced_port_ = port;
    current_proxy_ = endpoint_record(port, enhanced_endpoint());
}

void ChannelState::SetUpstream(const ProxyInfo& proxy)
{
    current_proxy_.take_over(proxy);
}

bool ChannelState::IsGreenEndpoint(const ProxyInfo& proxy) const
{
    return names_endpoint(proxy, green_endpoint());
}

bool ChannelState::IsEnhancedEndpoint(const ProxyInfo& proxy) const
{
    return names_endpoint(proxy, enhanced_endpoint());
}

void ChannelState::GreenEndpoint(ProxyInfo& proxy) const
{
    fill_endpoint(proxy, green_port_, green_endpoint());
}

void ChannelState::EnhancedEndpoint(ProxyInfo& proxy) const
{
    fill_endpoint(proxy, enhanced_port_, enhanced_endpoint());
}

RelayRecords ChannelState::TakeRelayRecords()
{
    green_exit_watch_.reset();
    enhanced_exit_watch_.reset();
    RelayRecords records;
    records.green_process = std::move(green_process_);
    records.green_quit_thread = std::exchange(green_quit_thread_, 0);
    records.enhanced_process = std::move(enhanced_process_);
    records.enhanced_quit_thread = std::exchange(enhanced_quit_thread_, 0);
    green_process_ = RelayProcess{};
    enhanced_process_ = RelayProcess{};
    return records;
}

void stop_relay_records(RelayRecords& records, const QuitPoster& post_quit)
{
    util::stop_relay_process(records.green_process, records.green_quit_thread, kGreenQuitMessage, post_quit);
    util::stop_relay_process(records.enhanced_process, records.enhanced_quit_thread, kEnhancedQuitMessage,
                             post_quit);
}
