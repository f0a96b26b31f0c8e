#pragma once

#include "channels/fixed_proxy_record.h"
#include "channels/relay_command_line.h"
#include "channels/relay_process.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/messages.h"
#include "util/proxy_info.h"

#include <cstdint>
#include <string_view>

// Message with which the enhanced relay reports: wParam its port, lParam the
// thread that takes its quit message.
inline constexpr platform::MessageId kEnhancedReportMessage = 0x3600;

// The relay records that outlive ChannelState at shutdown: taken out of the
// object before the cleanup list destroys it, and stopped afterwards.
struct RelayRecords {
    RelayProcess green_process;
    uint32_t green_quit_thread = 0;
    RelayProcess enhanced_process;
    uint32_t enhanced_quit_thread = 0;
};

// Starts, records and stops the two relay programs, turns their reports into
// a local SOCKS5 endpoint, and holds the proxy the green channel relays
// through. Only one channel runs at a time. All members but Instance() run
// on the user-interface thread; the fields are not locked.
//
// A program that ends by itself is reaped as soon as it has ended (its end is
// watched by the queue of the thread that started it, when it has one); its
// record keeps the id its reports come with until it is stopped or
// replaced. Its destruction neither stops the programs nor waits for them;
// processes still recorded then are left running and reaped once they end.
class ChannelState {
public:
    // The single object, created on first use (any thread) and destroyed by
    // the cleanup list.
    static ChannelState& Instance();

    // `post_quit` delivers the quit messages; the tool's own by default.
    explicit ChannelState(QuitPoster post_quit = remote_quit_poster());

    // Start greenlink.exe / turbolinkLocal.exe of the installation folder,
    // reporting to `window`, after stopping both channels. True when the
    // process was created. A command line over 1023 characters is refused.
    bool StartGreen(platform::WindowHandle window, bool use_upstream);
    bool StartEnhanced(platform::WindowHandle window);

    void StopGreen();
    void StopEnhanced();

    // A green report's bytes: 0 unrecognised, 1 endpoint up, 2 quit thread
    // reported.
    int HandleGreenReport(std::string_view report);
    // Message 0x3600: true when the endpoint is up.
    bool HandleEnhancedReport(int32_t wparam, uint32_t lparam);

    void SetGreenPort(uint16_t port);
    void SetEnhancedPort(uint16_t port);
    void SetUpstream(const ProxyInfo& proxy);

    bool IsGreenEndpoint(const ProxyInfo& proxy) const;
    bool IsEnhancedEndpoint(const ProxyInfo& proxy) const;
    void GreenEndpoint(ProxyInfo& proxy) const;
    void EnhancedEndpoint(ProxyInfo& proxy) const;

    // True when `sender` (the process id that came with a report) is the
    // running green / enhanced program: reports are taken only from the
    // program this object started, never from another process.
    bool IsGreenSender(pid_t sender) const { return sender != 0 && sender == green_process_.started_pid; }
    bool IsEnhancedSender(pid_t sender) const { return sender != 0 && sender == enhanced_process_.started_pid; }

    // The green-chosen flag mirrored in the settings file.
    bool green_chosen() const { return green_chosen_; }
    void set_green_chosen(bool chosen) { green_chosen_ = chosen; }

    const FixedProxyRecord& current_proxy() const { return current_proxy_; }
    const RelayProcess& green_process() const { return green_process_; }
    const RelayProcess& enhanced_process() const { return enhanced_process_; }
    uint32_t green_quit_thread() const { return green_quit_thread_; }
    uint32_t enhanced_quit_thread() const { return enhanced_quit_thread_; }
    uint16_t green_port() const { return green_port_; }
    uint16_t enhanced_port() const { return enhanced_port_; }

    // Moves the process records and quit threads out (leaving this object's
    // empty), for the shutdown to stop them once this object is gone.
    RelayRecords TakeRelayRecords();

private:
    // `name` ("green", "enhanced") for the log.
    bool Start(const char* name, RelayProcess& record, platform::FdWatch& exit_watch,
               channels::RelayCommand command);

    FixedProxyRecord current_proxy_;
    bool green_chosen_ = false;
    RelayProcess green_process_;
    uint32_t green_quit_thread_ = 0;
    uint16_t green_port_ = 0;
    RelayProcess enhanced_process_;
    uint32_t enhanced_quit_thread_ = 0;
    uint16_t enhanced_port_ = 0;
    QuitPoster post_quit_;
    // Last: they end before the records whose pidfds they watch.
    platform::FdWatch green_exit_watch_;
    platform::FdWatch enhanced_exit_watch_;
};

// Stops the programs of records taken out of ChannelState: green with
// 0x3524, then enhanced with 0x3601.
void stop_relay_records(RelayRecords& records, const QuitPoster& post_quit = remote_quit_poster());
