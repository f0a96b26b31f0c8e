/*
 * Counts events already in Xlib's queue; a null display has none.
 */
#include "kit/x11_events.h"

#include <X11/Xlib.h>

namespace kit {

bool x11_events_queued(void* display)
{
    return display && XEventsQueued(static_cast<Display*>(display), QueuedAlready) > 0;
}

} // namespace kit
