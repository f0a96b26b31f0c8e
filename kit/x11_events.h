#pragma once

// Input that Xlib has read from the server but nobody has taken yet. Waiting
// for a reply (as presenting a picture does) reads whatever input came
// first into Xlib's queue, where the connection's descriptor no longer
// shows it.
namespace kit {

// Whether events wait in Xlib's queue of `display` (an Xlib Display*),
// asked without a system call. The display's thread.
bool x11_events_queued(void* display);

} // namespace kit
