#include "channels/relay_process.h"

#include "util/support_log.h"

const char* relay_channel_name(platform::MessageId quit_message)
{
    return quit_message == kGreenQuitMessage ? "green" : "enhanced";
}

namespace util {

void stop_relay_process(RelayProcess& process, uint32_t& quit_thread, platform::MessageId quit_message,
                        const QuitPoster& post_quit)
{
    if (process.empty() && quit_thread == 0) {
        // A program already reaped still leaves the id of its reports.
        process = RelayProcess{};
        return;
    }
    // A thread id of 0 delivers nothing, so there is nothing to post then.
    if (quit_thread != 0 && post_quit)
        post_quit(quit_thread, quit_message);
    // There is no "end with exit code 0" from outside on this system: a
    // program that does not end in time is killed, and only "gone" is seen.
    const pid_t pid = process.child.pid();
    const bool ended = process.child.wait_for_exit(kRelayQuitGrace);
    if (!ended)
        process.child.kill();
    if (pid != 0)
        util::support_line(std::string(relay_channel_name(quit_message)) + " channel (pid " + std::to_string(pid) +
                           ") stopped" + (ended ? " on its quit message: " : " by force after 1000 ms: ") +
                           process.child.exit_status());
    process = RelayProcess{};
    quit_thread = 0;
}

} // namespace util
