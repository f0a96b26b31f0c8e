/*
 * Supplies the default quit poster, which looks up the runtime folder on each post.
 */
#include "channels/relay_process.h"

#include "platform/ipc/remote_send.h"
#include "util/folders.h"

QuitPoster remote_quit_poster()
{
    return [](platform::ThreadId thread, platform::MessageId message) {
        return platform::ipc::post_remote_thread_message(util::runtime_dir(), thread, message, 0, 0);
    };
}
