// turbolinkLocal.exe: the enhanced channel's local SOCKS5 endpoint. Each
// CONNECT goes over KCP: through kcptun-client, started as this program's
// child, to kcptun-server in front of the relay server. Reports its endpoint
// (or its failure) to the tool's window with message 0x3600, ends on 0x3601
// or when the tool's process ends, and kcptun-client always ends with it.
#include "relays/programs_common/bounded_log.h"
#include "relays/programs_common/enhanced_arguments.h"
#include "relays/programs_common/kcptun_client.h"
#include "relays/programs_common/kcptun_reach.h"
#include "relays/programs_common/quit_watch.h"
#include "relays/programs_common/relay_settings.h"
#include "relays/programs_common/service_thread.h"
#include "relays/programs_common/tool_reports.h"
#include "util/tool_settings.h"

#include <signal.h>

#include <cstdio>

namespace {

using namespace relays::programs;

constexpr auto kKcptunReadyTimeout = std::chrono::seconds(5);
// How long the relay server may take to answer through a new KCP tunnel
// before the next of its addresses is tried.
constexpr auto kRelayAnswerTimeout = std::chrono::seconds(3);

const char* describe(EndReason reason)
{
    switch (reason) {
    case EndReason::quit_message: return "quit message";
    case EndReason::tool_ended: return "the tool's process ended";
    case EndReason::service_ended: return "the endpoint or kcptun-client stopped";
    }
    return "?";
}

// Where turbolink gets its kcptun and relay-server settings; empty with
// `error` naming what is missing.
std::optional<KcptunSettings> kcptun_settings(const util::ToolSettings& settings, std::string& error)
{
    if (settings.relay_server_host.empty() || settings.relay_server_kcp_port == 0 || settings.relay_kcp_key.empty()) {
        error = "the relay server's KCP side is not configured: relay_server_host, relay_server_kcp_port and "
                "relay_kcp_key are needed";
        return std::nullopt;
    }
    KcptunSettings kcptun;
    kcptun.program = settings.kcptun_client;
    kcptun.server_host = std::string(settings.relay_server_host.data(), settings.relay_server_host.size());
    kcptun.server_port = static_cast<uint16_t>(settings.relay_server_kcp_port);
    kcptun.key = std::string(settings.relay_kcp_key.data(), settings.relay_kcp_key.size());
    return kcptun;
}

// Starts kcptun-client and the endpoint in front of it; the failure, if
// any, goes to the log.
struct Relay {
    std::unique_ptr<KcptunClient> kcptun;
    std::unique_ptr<ServiceThread> service;
};

std::optional<Relay> start_relay(BoundedLog& log)
{
    std::string error;
    const util::ToolSettings& settings = util::tool_settings();
    std::optional<relays::Hop> relay_server = relay_server_hop(settings, error);
    std::optional<KcptunSettings> kcptun_config = relay_server ? kcptun_settings(settings, error) : std::nullopt;
    std::optional<relays::Login> login =
        kcptun_config ? endpoint_login(settings.enhanced_channel_user, settings.enhanced_channel_password,
                                       "enhanced_channel", error)
                      : std::nullopt;
    if (!login) {
        log.line("settings: " + error);
        return std::nullopt;
    }
    // The relay server's name may stand for several machines: kcptun-client
    // goes to the first whose kcptun-server answers.
    std::vector<std::string> addresses = kcptun_server_addresses(kcptun_config->server_host, error);
    Relay relay;
    std::string reached;
    if (!addresses.empty())
        relay.kcptun = start_kcptun_reaching(*kcptun_config, addresses, kKcptunReadyTimeout, kRelayAnswerTimeout,
                                             reached, error);
    if (!relay.kcptun) {
        log.line("kcptun-client: " + error);
        return std::nullopt;
    }
    log.line("kcptun-client " + std::to_string(relay.kcptun->pid()) + " listens on 127.0.0.1:" +
             std::to_string(relay.kcptun->local_port()) + " for " + kcptun_config->server_host + " (" + reached +
             "):" + std::to_string(kcptun_config->server_port));

    // kcptun-server hands each tunnelled connection to the relay server, so
    // the SOCKS5 talk with the relay login goes through the local port.
    relays::Hop tunnel = std::move(*relay_server);
    tunnel.host = "127.0.0.1";
    tunnel.port = relay.kcptun->local_port();
    relays::ServiceConfig config;
    config.client_login = std::move(*login);
    config.route.push_back(std::move(tunnel));
    relay.service = ServiceThread::start(config, error);
    if (!relay.service) {
        log.line("endpoint: " + error);
        return std::nullopt;
    }
    return relay;
}

} // namespace

int main(int argc, char** argv)
{
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    std::optional<EnhancedArguments> arguments = parse_enhanced_arguments(argc, argv, error);
    if (!arguments) {
        std::fprintf(stderr,
                     "turbolinkLocal.exe: %s\nusage: turbolinkLocal.exe --hwnd WINDOW --log2console true|false "
                     "--parentId TOOL_PID --logname FILE\n",
                     error.c_str());
        return 2;
    }
    BoundedLog log(arguments->log_file, arguments->log_to_console);
    log.line("start, for the tool's process " + std::to_string(arguments->tool_pid));

    std::unique_ptr<QuitWatch> watch = QuitWatch::open(kEnhancedQuitMessage, arguments->tool_pid, error);
    if (!watch) {
        log.line(error);
        report_enhanced_endpoint(arguments->tool_pid, arguments->window, 0, 0);
        return 1;
    }
    std::optional<Relay> relay = start_relay(log);
    if (!relay) {
        std::fprintf(stderr, "turbolinkLocal.exe: could not start; see %s\n", arguments->log_file.c_str());
        report_enhanced_endpoint(arguments->tool_pid, arguments->window, 0, 0);
        return 1;
    }
    watch->end_when_readable(relay->service->ended_fd());
    watch->end_when_readable(relay->kcptun->ended_fd());
    if (!report_enhanced_endpoint(arguments->tool_pid, arguments->window, watch->thread_id(),
                                  relay->service->port())) {
        log.line("the tool's window could not be told the endpoint");
        return 1;
    }
    log.line("endpoint 127.0.0.1:" + std::to_string(relay->service->port()) + " reported");

    const EndReason reason = watch->run();
    log.line(std::string("ending: ") + describe(reason));
    std::optional<std::string> service_error = relay->service->stop();
    if (service_error)
        log.line("endpoint: " + *service_error);
    relay->kcptun.reset();
    return reason == EndReason::service_ended ? 1 : 0;
}
