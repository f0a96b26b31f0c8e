// Feeds arbitrary report bytes to ChannelState::HandleGreenReport and checks
// what a report may change: a port only with result 1, the quit thread only
// for its key, and nothing else.
#include "channels/channel_state.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view report(reinterpret_cast<const char*>(data), size);
    ChannelState state(nullptr);
    ProxyInfo upstream;
    upstream.type = ProxyInfo::kHttp;
    upstream.port = 3128;
    upstream.address = "proxy.example";
    state.SetUpstream(upstream);
    const FixedProxyRecord before = state.current_proxy();

    int result = state.HandleGreenReport(report);
    check(result >= 0 && result <= 2);
    check(state.enhanced_port() == 0 && state.enhanced_quit_thread() == 0);
    if (result == 1) {
        check(state.green_port() != 0);
        check(state.current_proxy().port == state.green_port());
        check(state.current_proxy().kind == FixedProxyRecord::kSocks5);
        check(report.substr(0, 8) == "qxsocks:");
    } else {
        check(state.green_port() == 0);
        check(state.current_proxy() == before);
    }
    if (result == 2)
        check(state.green_quit_thread() != 0 && report.substr(0, 17) == "qxsocks-threadid:");
    if (state.green_quit_thread() != 0)
        check(result == 2);
    return 0;
}
