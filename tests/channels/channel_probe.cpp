// Reports, one "name=value" a line, what ChannelState and the installed
// checks make of the installation folder this probe is copied into: both
// checks, then a start of each channel (stopped again at once).
#include "channels/channel_installed.h"
#include "channels/channel_state.h"

#include <cstdio>

int main()
{
    std::printf("green_installed=%d\n", util::green_channel_installed() ? 1 : 0);
    std::printf("enhanced_installed=%d\n", util::enhanced_channel_installed() ? 1 : 0);
    ChannelState state;
    std::printf("start_green=%d\n", state.StartGreen(platform::WindowHandle{1}, false) ? 1 : 0);
    std::printf("start_enhanced=%d\n", state.StartEnhanced(platform::WindowHandle{1}) ? 1 : 0);
    state.StopEnhanced();
    std::printf("end\n");
    return 0;
}
