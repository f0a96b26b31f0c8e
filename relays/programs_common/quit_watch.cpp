/*
 * Runs a message loop until one of three causes ends it. open() hooks up the quit message and the
 * tool's process, end_when_readable() adds further descriptors, and each handler stores its cause
 * in reason_ and posts a quit to the queue. The first cause wins, because a handler leaves a
 * reason_ that is already set alone.
 */
#include "relays/programs_common/quit_watch.h"

#include "util/folders.h"

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays::programs {

std::unique_ptr<QuitWatch> QuitWatch::open(platform::MessageId quit_message, pid_t tool_pid, std::string& error)
{
    std::unique_ptr<QuitWatch> watch(new QuitWatch);
    // Once this descriptor is open, a tool that ends before run() is still noticed: the descriptor
    // stays readable.
    watch->tool_pidfd_.reset(::pidfd_open(tool_pid, 0));
    if (!watch->tool_pidfd_) {
        error = "the tool's process " + std::to_string(tool_pid) + " cannot be watched: " + std::strerror(errno);
        return nullptr;
    }
    const std::wstring folder = util::runtime_dir();
    watch->mailbox_ = folder.empty() ? nullptr : platform::ipc::Mailbox::open_for_thread(folder);
    if (!watch->mailbox_) {
        error = "no mailbox for the quit message in the runtime folder";
        return nullptr;
    }
    // The handlers hold a bare pointer; it stays valid because returning the unique_ptr does not
    // move the object itself.
    QuitWatch* self = watch.get();
    self->queue_.set_thread_message_handler([self, quit_message](const platform::Message& message) {
        if (message.message == quit_message && !self->reason_) {
            self->reason_ = EndReason::quit_message;
            self->queue_.post_quit(0);
        }
    });
    // A pidfd becomes readable when its process ends.
    self->watches_.push_back(self->queue_.watch_fd(self->tool_pidfd_.get(), POLLIN, [self](short) {
        if (!self->reason_) {
            self->reason_ = EndReason::tool_ended;
            self->queue_.post_quit(0);
        }
    }));
    return watch;
}

QuitWatch::~QuitWatch()
{
    // Watches and the mailbox end before the queue they belong to.
    watches_.clear();
    mailbox_.reset();
}

void QuitWatch::end_when_readable(int fd)
{
    watches_.push_back(queue_.watch_fd(fd, POLLIN, [this](short) {
        if (!reason_) {
            reason_ = EndReason::service_ended;
            queue_.post_quit(0);
        }
    }));
}

EndReason QuitWatch::run()
{
    queue_.run();
    // A loop that ended without a recorded cause counts as a quit message.
    return reason_.value_or(EndReason::quit_message);
}

} // namespace relays::programs
