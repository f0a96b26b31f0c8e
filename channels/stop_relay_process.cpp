#include "channels/relay_process.h"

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
    if (!process.child.wait_for_exit(kRelayQuitGrace))
        process.child.kill();
    process = RelayProcess{};
    quit_thread = 0;
}

} // namespace util
