/*
 * Keeps the manager's pointers into the control tree in step with the tree itself. AttachDialog
 * replaces the tree and initialises it, InitControl serves controls that join later, and
 * ReapControl removes what the manager holds about one that goes. Focus requests made before
 * initialisation wait in m_pFocusNeeded; the others go through SetFocus, which checks the control
 * and tells both sides.
 */
#include "kit/paint_manager.h"

#include "kit/control.h"

#include <algorithm>
#include <vector>

// The paint manager's control tree: attaching a layout, finding controls,
// controls joining and leaving, and the keyboard focus.
namespace kit {

bool CPaintManagerUI::AttachDialog(CControlUI* root)
{
    m_threadChecker.check();
    if (!root)
        return false;
    m_pFocus = m_pEventHover = m_pEventClick = nullptr;
    m_pRoot.reset(root);
    // While this is false, InitControl does nothing and SetFocusNeeded only records its control,
    // so both can be called while the tree is being set up.
    m_bInitialised = false;
    // Every control learns its manager first, then each is initialised, so
    // DoInit may look up any other control of the layout.
    root->SetManager(this, nullptr, false);
    root->ForEach([](CControlUI* c) { c->DoInit(); });
    m_bInitialised = true;
    if (m_pFocusNeeded) {
        CControlUI* wanted = m_pFocusNeeded;
        m_pFocusNeeded = nullptr;
        SetFocus(wanted);
    }
    NeedUpdate();
    return true;
}

void CPaintManagerUI::InitControl(CControlUI* control)
{
    if (m_bInitialised)
        control->DoInit();
}

// Sends the control no events, only clears the pointers to it. A new member that stores a control
// pointer must be cleared here too, or it would dangle.
void CPaintManagerUI::ReapControl(CControlUI* control)
{
    if (m_pFocus == control)
        m_pFocus = nullptr;
    if (m_pFocusNeeded == control)
        m_pFocusNeeded = nullptr;
    if (m_pEventHover == control)
        m_pEventHover = nullptr;
    if (m_pEventClick == control)
        m_pEventClick = nullptr;
    if (m_pToolTipControl == control)
        HideToolTip();
    KillTimer(control);
    // Otherwise the later delivery would call OnNotify on a control that is gone.
    std::erase_if(m_asyncNotify, [&](const TNotifyUI& n) { return n.pSender == control; });
}

CControlUI* CPaintManagerUI::FindControl(std::wstring_view name) const
{
    return m_pRoot ? m_pRoot->FindControlByName(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(Point pt) const
{
    return m_pRoot ? m_pRoot->FindControlAt(pt) : nullptr;
}

void CPaintManagerUI::SetFocus(CControlUI* control)
{
    m_threadChecker.check();
    if (control == m_pFocus)
        return;
    // Null is accepted and clears the focus. A hidden or disabled control, or one of another
    // manager, leaves the focus where it was.
    if (control && (!control->IsVisible() || !control->IsEnabled() || control->GetManager() != this))
        return;
    CControlUI* old = m_pFocus;
    m_pFocus = control;
    if (old) {
        SendEvent(old, EventKillFocus);
        SendNotify(old, NotifyKillFocus);
    }
    // A handler run for the old control may have moved the focus again or reaped the new control;
    // in both cases m_pFocus differs and nothing is sent.
    if (control && m_pFocus == control) {
        SendEvent(control, EventSetFocus);
        SendNotify(control, NotifySetFocus);
    }
}

void CPaintManagerUI::SetFocusNeeded(CControlUI* control)
{
    m_threadChecker.check();
    if (m_bInitialised)
        SetFocus(control);
    else
        m_pFocusNeeded = control;
}

void CPaintManagerUI::MoveFocus(bool forward)
{
    if (!m_pRoot)
        return;
    std::vector<CControlUI*> candidates;
    m_pRoot->ForEach([&](CControlUI* c) {
        if (c->IsFocusable() && c->IsVisible() && c->IsEnabled())
            candidates.push_back(c);
    });
    if (candidates.empty())
        return;
    auto it = std::find(candidates.begin(), candidates.end(), m_pFocus);
    std::size_t index = 0;
    if (it != candidates.end()) {
        std::size_t at = static_cast<std::size_t>(it - candidates.begin());
        // Wraps at both ends: with three candidates, forward from 2 gives 3 % 3 = 0 and backward
        // from 0 gives (0 + 3 - 1) % 3 = 2. Adding the size first keeps the unsigned value from
        // going below zero. Without a current focus, index 0 is taken in either direction.
        index = forward ? (at + 1) % candidates.size() : (at + candidates.size() - 1) % candidates.size();
    }
    SetFocus(candidates[index]);
}

} // namespace kit
