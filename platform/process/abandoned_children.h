#pragma once

#include "platform/unique_fd.h"

// The process-wide list of children whose ChildProcess went away while they
// might still run. Internal to platform/process.
namespace platform::process_detail {

// Takes over the pidfd of a child that nobody waits for any more.
void adopt_abandoned_child(UniqueFd pidfd);

// Reaps the listed children that have ended; never waits. Any thread.
void sweep_abandoned_children();

} // namespace platform::process_detail
