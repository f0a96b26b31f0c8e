/*
 * Starts and stops the two relay programs, called the green and the enhanced channel, and keeps
 * the proxy record that goes with them. Starting one stops both first, so this object runs one at
 * a time. A started program later reports its port and the thread that takes its quit message; the
 * report handlers store these, and a good port makes the channel's local endpoint the current
 * proxy. The stop functions use the stored thread, and TakeRelayRecords hands the processes over
 * to a caller who stops them without this object.
 */
#include "channels/channel_state.h"

#include "channels/relay_report.h"
#include "platform/process/secret_pipe.h"
#include "platform/process/spawn.h"
#include "util/folders.h"
#include "util/encoding.h"
#include "util/lazy_singleton.h"
#include "util/support_log.h"
#include "util/tool_settings.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace {

// Holds references and no copies, so it is meant for use within one call and must not outlive the
// strings it refers to.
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

// Compares kind, address and login but not the port, which is why the wanted record is built with
// port 0. A proxy saved under an earlier port of the channel is still recognised.
bool names_endpoint(const ProxyInfo& proxy, const Endpoint& endpoint)
{
    FixedProxyRecord record;
    record.take_over(proxy);
    FixedProxyRecord wanted = endpoint_record(0, endpoint);
    return record.kind == FixedProxyRecord::kSocks5 && record.address == wanted.address &&
           record.user == wanted.user && record.password == wanted.password;
}

// Wording for the support log; the upstream's user and password are left out. Any kind other than
// HTTP and SOCKS4 is called SOCKS5, so a record of kind kNone should arrive as null, as StartGreen
// sees to.
std::string upstream_text(const FixedProxyRecord* upstream)
{
    if (!upstream)
        return "no upstream proxy";
    const char* kind = upstream->kind == FixedProxyRecord::kHttp     ? "HTTP"
                       : upstream->kind == FixedProxyRecord::kSocks4 ? "SOCKS4"
                                                                      : "SOCKS5";
    return std::string("upstream proxy ") + kind + " " +
           std::string(util::bytes_of(util::wide_to_utf8(util::gbk_to_wide(upstream->address)))) + ":" +
           std::to_string(upstream->port);
}

void fill_endpoint(ProxyInfo& proxy, uint16_t port, const Endpoint& endpoint)
{
    // Port 0 means the channel has not reported one. The proxy is then switched off, while its
    // address, login and port keep their former values.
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

// The common part of both starts. Callers stop the old process first, since record is overwritten
// here. Every failure is logged and returns false before record is touched.
bool ChannelState::Start(const char* name, RelayProcess& record, platform::FdWatch& exit_watch,
                         channels::RelayCommand command)
{
    const std::string channel = std::string(name) + " channel";
    if (util::tool_settings().channel_logins_refused || !command.fits()) {
        util::support_line(channel + " not started: " +
                           (command.fits() ? "both channels were given the same login" : "its command line is too long"));
        return false;
    }
    // The arguments are moved but the program's name is copied, because the failure message below
    // still needs it.
    platform::SpawnRequest request{command.program, std::move(command.arguments), {}};
    platform::UniqueFd password_pipe;
    if (!command.password.empty()) {
        // The password travels through a pipe that the program gets as descriptor 3. The pipe's
        // owner is declared outside this block so that the descriptor is still open when the
        // program is spawned.
        password_pipe = platform::secret_pipe(command.password);
        if (!password_pipe) {
            util::support_line(channel + " not started: no pipe for its password");
            return false;
        }
        request.passed_fds.push_back({password_pipe.get(), 3});
    }
    platform::ChildProcess child = platform::spawn_program(request);
    if (!child) {
        util::support_line(channel + " not started: " +
                           std::string(util::bytes_of(util::wide_to_utf8(util::file_name_of(command.program)))) +
                           " could not be run");
        return false;
    }
    record.child = std::move(child);
    record.command_line = std::move(command.shown);
    record.started_pid = record.child.pid();
    // A program that ends by itself is reaped at once rather than left a
    // zombie until the next start or the shutdown.
    if (platform::MessageQueue* queue = platform::MessageQueue::current()) {
        // A pidfd becomes readable when its process ends, so a wait of 0 ms is enough to collect
        // the status. The handler refers to record and exit_watch themselves, so both must outlive
        // the watch. On a thread without a message queue there is no watch.
        exit_watch = queue->watch_fd(record.child.pidfd(), POLLIN, [channel, &record, &exit_watch](short) {
            exit_watch.reset();
            const pid_t pid = record.child.pid();
            if (record.child.wait_for_exit(std::chrono::milliseconds(0)))
                util::support_line(channel + " (pid " + std::to_string(pid) + ") ended by itself: " +
                                   record.child.exit_status());
        });
    }
    return true;
}

// The upstream is whatever current_proxy_ holds at this moment, so SetUpstream has to come before
// this call: once the channel reports its port, SetGreenPort puts the channel's own endpoint
// there.
bool ChannelState::StartGreen(platform::WindowHandle window, bool use_upstream)
{
    StopEnhanced();
    StopGreen();
    // A proxy choice with no kind ("use a proxy" ticked, no type chosen)
    // carries no upstream: the program starts without one.
    const FixedProxyRecord* upstream =
        use_upstream && current_proxy_.kind != FixedProxyRecord::kNone ? &current_proxy_ : nullptr;
    const bool started = Start("green", green_process_, green_exit_watch_,
                               channels::green_command(util::module_dir(), window, upstream, ::getpid()));
    if (started)
        util::support_line("green channel started (pid " + std::to_string(green_process_.started_pid) + ", " +
                           upstream_text(upstream) + ")");
    return started;
}

// Unlike the green channel it is given no upstream, so current_proxy_ plays no part in the start.
bool ChannelState::StartEnhanced(platform::WindowHandle window)
{
    StopGreen();
    StopEnhanced();
    const bool started = Start("enhanced", enhanced_process_, enhanced_exit_watch_,
                               channels::enhanced_command(util::module_dir(), window, ::getpid()));
    if (started)
        util::support_line("enhanced channel started (pid " + std::to_string(enhanced_process_.started_pid) + ")");
    return started;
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

// Returns 1 when the channel is up on a port, 2 when its quit thread is known, and 0 for a zero
// value or a report that cannot be read. The port and the thread come in separate reports.
int ChannelState::HandleGreenReport(std::string_view report)
{
    channels::GreenReport parsed = channels::parse_green_report(report);
    switch (parsed.kind) {
    case channels::GreenReport::kPort: {
        // Only the low 16 bits are the port: 66616 gives 1080, and 65536 gives 0, which counts as
        // not up.
        auto port = static_cast<uint16_t>(parsed.value & 0xFFFF);
        if (port == 0) {
            util::support_line("green channel reported port 0: not up");
            return 0;
        }
        SetGreenPort(port);
        util::support_line("green channel reported: up on port " + std::to_string(port));
        return 1;
    }
    case channels::GreenReport::kQuitThread:
        // Stored even when it is 0, so a later report replaces an earlier thread in every case.
        green_quit_thread_ = static_cast<uint32_t>(parsed.value);
        util::support_line(std::string("green channel reported its quit thread") +
                           (green_quit_thread_ != 0 ? "" : " as 0"));
        return green_quit_thread_ != 0 ? 2 : 0;
    case channels::GreenReport::kUnrecognised:
        break;
    }
    util::support_line("green channel sent a report that is not understood");
    return 0;
}

bool ChannelState::HandleEnhancedReport(int32_t wparam, uint32_t lparam)
{
    // Kept before the checks, so that StopEnhanced has the reported thread even when the report as
    // a whole counts as a failure.
    enhanced_quit_thread_ = lparam;
    // A port whose low 16 bits are 0 is no port: failed, like the green
    // report of such a port, rather than "up" with nothing stored.
    auto port = static_cast<uint16_t>(wparam & 0xFFFF);
    if (wparam <= 0 || lparam == 0 || port == 0) {
        util::support_line("enhanced channel reported failure (port " + std::to_string(wparam) + ")");
        return false;
    }
    SetEnhancedPort(port);
    util::support_line("enhanced channel reported: up on port " + std::to_string(port));
    return true;
}

// Port 0 marks the channel as down for GreenEndpoint but leaves the current proxy as it was.
void ChannelState::SetGreenPort(uint16_t port)
{
    green_port_ = port;
    if (port != 0)
        current_proxy_ = endpoint_record(port, green_endpoint());
}

// Port 0 is ignored here, so unlike with SetGreenPort the last good port stays.
void ChannelState::SetEnhancedPort(uint16_t port)
{
    if (port == 0)
        return;
    enhanced_port_ = port;
    current_proxy_ = endpoint_record(port, enhanced_endpoint());
}

// Replaces the current proxy, including a channel's endpoint that a port report had put there.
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

// Passes both processes and their quit threads to the caller without stopping them; the caller
// then ends them with stop_relay_records. The ports and the current proxy stay here.
RelayRecords ChannelState::TakeRelayRecords()
{
    // The watches go first, because their handlers refer to the records that are emptied below.
    green_exit_watch_.reset();
    enhanced_exit_watch_.reset();
    RelayRecords records;
    records.green_process = std::move(green_process_);
    records.green_quit_thread = std::exchange(green_quit_thread_, 0);
    records.enhanced_process = std::move(enhanced_process_);
    records.enhanced_quit_thread = std::exchange(enhanced_quit_thread_, 0);
    // Moving a plain number such as started_pid only copies it, so fresh records are assigned to
    // clear what is left.
    green_process_ = RelayProcess{};
    enhanced_process_ = RelayProcess{};
    return records;
}

// Works on the records alone and takes the poster as an argument, so it needs no ChannelState. The
// green program is stopped first, then the enhanced one, each with its own quit message.
void stop_relay_records(RelayRecords& records, const QuitPoster& post_quit)
{
    util::stop_relay_process(records.green_process, records.green_quit_thread, kGreenQuitMessage, post_quit);
    util::stop_relay_process(records.enhanced_process, records.enhanced_quit_thread, kEnhancedQuitMessage,
                             post_quit);
}
