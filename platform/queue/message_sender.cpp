/*
 * Keeps the current sender in a per-thread variable that a scope swaps in and later restores, so
 * nested scopes must end innermost first.
 */
#include "platform/queue/message_sender.h"

#include <utility>

namespace platform {

namespace {

thread_local pid_t handled_message_sender = 0;

} // namespace

pid_t current_message_sender()
{
    return handled_message_sender;
}

MessageSenderScope::MessageSenderScope(pid_t sender) : outer_(std::exchange(handled_message_sender, sender)) {}

MessageSenderScope::~MessageSenderScope()
{
    handled_message_sender = outer_;
}

} // namespace platform
