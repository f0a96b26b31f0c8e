#pragma once

#include <functional>

// The process cleanup list: the lazily created singletons register their
// destruction here, and the shutdown runs the list once.
namespace util {

// Appends `callback` to the list. Any thread.
void add_cleanup(std::function<void()> callback);

// Takes the whole list and runs it from the last registered callback to the
// first, with no lock held, so callbacks may take other locks or register
// again (a callback registered meanwhile waits for the next run).
void run_cleanups();

} // namespace util
