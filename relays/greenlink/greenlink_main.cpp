// greenlink.exe: the green channel's local SOCKS5 endpoint. Each CONNECT is
// relayed to the relay server, through the upstream proxy of the command
// line when there is one. Reports its endpoint to the tool's window, ends on
// the quit message or when the tool's process ends.
#include "relays/programs_common/green_arguments.h"
#include "relays/programs_common/quit_watch.h"
#include "relays/programs_common/relay_settings.h"
#include "relays/programs_common/service_thread.h"
#include "relays/programs_common/tool_reports.h"
#include "util/tool_settings.h"

#include <signal.h>

#include <cstdio>

namespace {

using namespace relays::programs;

int fail(int code, const std::string& message)
{
    std::fprintf(stderr, "greenlink.exe: %s\n", message.c_str());
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    // A peer that closes while bytes are spliced to it is an error of that
    // connection, not the end of the program.
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    std::optional<GreenArguments> arguments = parse_green_arguments(argc, argv, error);
    if (!arguments)
        return fail(2, error + "\nusage: greenlink.exe -z 0xWINDOW [-x KIND -t AUTH -u USER -w PASSWORD|fd:3 "
                               "-i ADDRESS -d PORT] -g TOOL_PID");

    const util::ToolSettings& settings = util::tool_settings();
    std::optional<relays::Hop> relay_server = green_relay_server_hop(settings, error);
    std::optional<relays::Login> login =
        relay_server ? endpoint_login(settings.green_channel_user, settings.green_channel_password,
                                      "green_channel", error)
                     : std::nullopt;
    if (!login)
        return fail(2, error);

    std::unique_ptr<QuitWatch> watch = QuitWatch::open(kGreenQuitMessage, arguments->tool_pid, error);
    if (!watch)
        return fail(1, error);

    relays::ServiceConfig config;
    config.client_login = std::move(*login);
    if (arguments->upstream)
        config.route.push_back(std::move(*arguments->upstream));
    config.route.push_back(std::move(*relay_server));
    std::unique_ptr<ServiceThread> service = ServiceThread::start(config, error);
    if (!service)
        return fail(1, error);
    watch->end_when_readable(service->ended_fd());

    if (!report_green_endpoint(arguments->tool_pid, arguments->window, watch->thread_id(), service->port()))
        return fail(1, "the tool's window could not be told the endpoint");

    const EndReason reason = watch->run();
    std::optional<std::string> service_error = service->stop();
    if (reason == EndReason::service_ended)
        return fail(1, "the endpoint stopped: " + service_error.value_or("unknown error"));
    return 0;
}
