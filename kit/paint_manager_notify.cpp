/*
 * Delivers a notification either at once or through a queue emptied by one WM_KIT_ASYNC_NOTIFY
 * message. Both ways end in the synchronous branch of SendNotify, so queued notifications reach
 * the same receivers in the same order, only later.
 */
#include "kit/paint_manager.h"

#include "kit/control.h"
#include "kit/paint_manager_time.h"
#include "kit/window_messages.h"
#include "platform/queue/window_registry.h"

#include <algorithm>
#include <vector>

// The paint manager's notifications: to the sending control's delegates,
// then to the window's notifiers, at once or from the window's queue.
namespace kit {

void CPaintManagerUI::AddNotifier(INotifyUI* notifier)
{
    // Null and repeated registrations are ignored, so a notifier is called once per notification.
    if (notifier && std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end())
        m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier)
{
    std::erase(m_notifiers, notifier);
}

void CPaintManagerUI::SendNotify(CControlUI* control, int type, WParam wParam, LParam lParam, bool async)
{
    TNotifyUI msg;
    msg.nType = type;
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.ptMouse = m_ptLastMouse;
    SendNotify(msg, async);
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async)
{
    m_threadChecker.check();
    // A queued notification passes here twice, so its receivers see the time of delivery.
    msg.dwTimestamp = event_time_ms();
    if (async) {
        m_asyncNotify.push_back(msg);
        // One posted message serves the whole queue. If posting fails the flag stays false, and
        // the next asynchronous notification tries again.
        if (!m_bAsyncPosted && m_hWnd)
            m_bAsyncPosted = platform::post_message(m_hWnd, WM_KIT_ASYNC_NOTIFY, 0, 0);
        return;
    }
    if (msg.pSender)
        msg.pSender->OnNotify(msg);
    // A delegate may have removed notifiers; go over a copy.
    std::vector<INotifyUI*> notifiers = m_notifiers;
    for (INotifyUI* n : notifiers)
        if (std::find(m_notifiers.begin(), m_notifiers.end(), n) != m_notifiers.end())
            n->Notify(msg);
}

void CPaintManagerUI::DeliverAsyncNotifications()
{
    m_bAsyncPosted = false;
    while (!m_asyncNotify.empty()) {
        TNotifyUI msg = m_asyncNotify.front();
        // Taken off before delivery, since a handler may reap controls and so erase entries from
        // this queue.
        m_asyncNotify.pop_front();
        SendNotify(msg, false);
    }
}

} // namespace kit
