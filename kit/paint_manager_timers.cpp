#include "kit/paint_manager.h"

#include "kit/control.h"
#include "platform/queue/window_registry.h"

#include <algorithm>
#include <chrono>

// The paint manager's control timers, each on a window timer of its own,
// and the timer that shows a tooltip once the pointer rests.
namespace kit {
namespace {

// Platform timer ids of the kit: a tag in the upper bits and low 16 bits
// from 0xF000 up, far from the small ids applications choose (and compare
// by their low 16 bits).
constexpr WParam kTimerTag = 0x4B490000;
constexpr WParam kTimerLowFirst = 0xF000;
constexpr WParam kTimerLowCount = 0x0F00;

} // namespace

WParam CPaintManagerUI::NextTimerId()
{
    for (WParam tries = 0; tries < kTimerLowCount; ++tries) {
        WParam id = kTimerTag | (kTimerLowFirst + (m_nextTimerSeq++ % kTimerLowCount));
        bool used = id == m_tooltipTimer ||
                    std::any_of(m_timers.begin(), m_timers.end(), [&](const TimerEntry& t) { return t.platform_id == id; });
        if (!used)
            return id;
    }
    return 0;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, unsigned id, unsigned elapse_ms)
{
    m_threadChecker.check();
    if (!control || !m_hWnd)
        return false;
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerEntry& t) { return t.control == control && t.id == id; });
    WParam platform_id = it != m_timers.end() ? it->platform_id : NextTimerId();
    if (!platform_id || !platform::set_timer(m_hWnd, platform_id, std::chrono::milliseconds(elapse_ms)))
        return false;
    if (it == m_timers.end())
        m_timers.push_back(TimerEntry{control, id, platform_id});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, unsigned id)
{
    m_threadChecker.check();
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerEntry& t) { return t.control == control && t.id == id; });
    if (it == m_timers.end())
        return false;
    platform::kill_timer(m_hWnd, it->platform_id);
    m_timers.erase(it);
    return true;
}

void CPaintManagerUI::KillTimer(CControlUI* control)
{
    m_threadChecker.check();
    std::erase_if(m_timers, [&](const TimerEntry& t) {
        if (t.control != control)
            return false;
        platform::kill_timer(m_hWnd, t.platform_id);
        return true;
    });
}

bool CPaintManagerUI::OnTimer(WParam platform_id)
{
    if (platform_id == m_tooltipTimer && m_tooltipTimer) {
        platform::kill_timer(m_hWnd, m_tooltipTimer);
        m_tooltipTimer = 0;
        if (m_pEventHover && m_pEventHover == m_pToolTipControl && !m_pEventHover->GetToolTip().IsEmpty()) {
            m_tooltipText = m_pEventHover->GetToolTip().str();
            m_tooltipAt = m_ptLastMouse;
            Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
        }
        return true;
    }
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const TimerEntry& t) { return t.platform_id == platform_id; });
    if (it == m_timers.end())
        return false;
    SendEvent(it->control, EventTimer, {}, 0, it->id, 0);
    return true;
}

} // namespace kit
