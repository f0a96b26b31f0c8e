/*
 * Removes delegates one at a time and calls them from a copy.
 */
#include "kit/event_source.h"

namespace kit {

CEventSource& CEventSource::operator-=(const CDelegate& delegate)
{
    for (auto it = delegates_.begin(); it != delegates_.end(); ++it) {
        if (it->same_as(delegate)) {
            delegates_.erase(it);
            break;
        }
    }
    return *this;
}

bool CEventSource::operator()(TNotifyUI& msg) const
{
    std::vector<CDelegate> snapshot = delegates_;
    bool all = true;
    // The call stands left of the &&, so an earlier false skips none.
    for (const CDelegate& d : snapshot)
        all = d(msg) && all;
    return all;
}

} // namespace kit
