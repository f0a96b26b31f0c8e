/*
 * Turns window events into caret moves and edits. DoEvent sends typed characters through
 * InsertChar to InsertText, keys to HandleKey and, with Ctrl held, on to HandleShortcut, and mouse
 * presses and drags to PlaceCaretAt. These paths share m_iAnchor and m_iCaret, which must stay
 * within the text. An edit changes the text first, then both positions, and calls TextChanged
 * last, so that whoever is notified finds them in agreement.
 */
#include "kit/edit.h"

#include "kit/caret_offsets.h"
#include "kit/paint_manager.h"

#include <cwctype>

// The text box's input: typing, the caret and selection keys, the mouse,
// and the clipboard shortcuts.
namespace kit {

void CEditUI::TextChanged()
{
    Invalidate();
    if (m_pManager)
        m_pManager->SendNotify(this, NotifyTextChanged);
}

void CEditUI::SetSel(int start, int end)
{
    int length = m_sText.GetLength();
    m_iAnchor = std::clamp(start, 0, length);
    // A negative end means the end of the text: with 5 characters, (2, -1) gives anchor 2 and
    // caret 5.
    m_iCaret = std::clamp(end < 0 ? length : end, 0, length);
    Invalidate();
}

void CEditUI::MoveCaret(int to, bool extend)
{
    // Clamping here lets the arrow keys ask for one step before the start or past the end.
    m_iCaret = std::clamp(to, 0, m_sText.GetLength());
    if (!extend)
        m_iAnchor = m_iCaret;
    Invalidate();
}

// Removes the selected text; false when nothing was selected.
bool CEditUI::DeleteSelection()
{
    // Leaves the notification to the caller, so that replacing a selection counts as one change,
    // not two.
    int start = GetSelStart(), end = GetSelEnd();
    if (start == end)
        return false;
    std::wstring text = m_sText.str();
    text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    m_sText = CDuiString(std::move(text));
    m_iCaret = m_iAnchor = start;
    return true;
}

// Puts `text` in place of the selection, as much of it as the maximum
// length leaves room for. Control characters are not taken, and a pasted
// text ends at its first line break, as a one-line box takes it.
void CEditUI::InsertText(std::wstring_view text)
{
    if (m_bReadOnly)
        return;
    std::wstring accepted;
    for (wchar_t c : text) {
        if (c == L'\r' || c == L'\n')
            break;
        if (c >= 0x20 && c != 0x7f)
            accepted += c;
    }
    // The selection goes first, so its space counts as room. With a limit of 5, "abcde" with "bcd"
    // selected and "wxyz" pasted, room is 3 and the text becomes "awxye" with the caret at 4.
    bool removed = DeleteSelection();
    int room = std::max(m_iMaxChar - m_sText.GetLength(), 0);
    if (static_cast<int>(accepted.size()) > room)
        accepted.resize(static_cast<std::size_t>(room));
    // Nothing to insert, but the selection may already be gone, which is a change of its own.
    if (accepted.empty()) {
        if (removed)
            TextChanged();
        return;
    }
    std::wstring all = m_sText.str();
    all.insert(static_cast<std::size_t>(m_iCaret), accepted);
    m_sText = CDuiString(std::move(all));
    m_iCaret = m_iAnchor = m_iCaret + static_cast<int>(accepted.size());
    TextChanged();
}

void CEditUI::InsertChar(wchar_t c)
{
    // Stopped before InsertText, which would remove the selection even though it accepts no
    // control character.
    if (c < 0x20 || c == 0x7f)
        return;
    InsertText(std::wstring_view(&c, 1));
}

void CEditUI::HandleShortcut(wchar_t key)
{
    std::wstring selected = m_sText.str().substr(static_cast<std::size_t>(GetSelStart()),
                                                 static_cast<std::size_t>(GetSelEnd() - GetSelStart()));
    switch (key) {
    case L'A':
        SetSel(0, -1);
        return;
    case L'C':
    case L'X':
        // What a password box holds never leaves it.
        if (m_bPasswordMode || selected.empty() || !m_pManager)
            return;
        m_pManager->SetClipboardText(selected);
        if (key == L'X' && !m_bReadOnly && DeleteSelection())
            TextChanged();
        return;
    case L'V':
        if (m_pManager)
            InsertText(m_pManager->GetClipboardText());
        return;
    default:
        return;
    }
}

void CEditUI::HandleKey(wchar_t key, std::uint16_t key_state)
{
    // Ctrl takes every key, so Ctrl with an arrow ends in HandleShortcut's default case and moves
    // nothing.
    if (key_state & MK_CONTROL) {
        HandleShortcut(key);
        return;
    }
    const bool extend = key_state & MK_SHIFT;
    const bool selection = GetSelStart() != GetSelEnd();
    switch (key) {
    case VK_LEFT:
        // Without Shift, a selection collapses to its own edge.
        MoveCaret(selection && !extend ? GetSelStart() : m_iCaret - 1, extend);
        return;
    case VK_RIGHT:
        // With [2, 5) selected, Right goes to 5 and Left to 2; with Shift, only the caret moves,
        // by one.
        MoveCaret(selection && !extend ? GetSelEnd() : m_iCaret + 1, extend);
        return;
    case VK_HOME:
        MoveCaret(0, extend);
        return;
    case VK_END:
        MoveCaret(m_sText.GetLength(), extend);
        return;
    case VK_BACK:
    case VK_DELETE: {
        if (m_bReadOnly)
            return;
        if (DeleteSelection()) {
            TextChanged();
            return;
        }
        int at = key == VK_BACK ? m_iCaret - 1 : m_iCaret;
        // Catches Backspace at the start, where at is -1, and Delete at the end, where it equals
        // the length.
        if (at < 0 || at >= m_sText.GetLength())
            return;
        std::wstring text = m_sText.str();
        text.erase(static_cast<std::size_t>(at), 1);
        m_sText = CDuiString(std::move(text));
        m_iCaret = m_iAnchor = at;
        TextChanged();
        return;
    }
    default:
        return;
    }
}

void CEditUI::PlaceCaretAt(Point pt, bool extend)
{
    std::vector<int> offsets = CaretOffsets();
    MoveCaret(nearest_caret(offsets, pt.x - TextLeft(offsets.back())), extend);
}

// A word is a run of characters other than blanks; a masked text is one
// word, since its blanks cannot be seen.
void CEditUI::SelectWordAt(Point pt)
{
    PlaceCaretAt(pt, false);
    const std::wstring& text = m_sText.str();
    if (m_bPasswordMode) {
        SetSel(0, -1);
        return;
    }
    auto blank = [&](int i) { return std::iswspace(static_cast<wint_t>(text[static_cast<std::size_t>(i)])) != 0; };
    int start = m_iCaret, end = m_iCaret;
    int length = static_cast<int>(text.size());
    // A blank is selected alone only when no word ends at the caret; at 1 in "a b", the word "a"
    // is taken instead.
    if (end < length && blank(end) && (start == 0 || blank(start - 1))) {
        SetSel(start, end + 1);
        return;
    }
    while (start > 0 && !blank(start - 1))
        --start;
    while (end < length && !blank(end))
        ++end;
    SetSel(start, end);
}

void CEditUI::DoEvent(TEventUI& event)
{
    // Loss of focus must still reach the label when the box is disabled; other events are dropped.
    if (!IsEnabled()) {
        if (event.Type == EventKillFocus)
            CLabelUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
    case EventMouseEnter:
        m_bHot = true;
        Invalidate();
        return;
    case EventMouseLeave:
        m_bHot = false;
        Invalidate();
        return;
    case EventChar:
        InsertChar(event.chKey);
        return;
    case EventKeyDown:
        HandleKey(event.chKey, event.wKeyState);
        return;
    case EventButtonDown:
        // Without Shift this sets the anchor too, and a drag then extends from there.
        PlaceCaretAt(event.ptMouse, event.wKeyState & MK_SHIFT);
        m_bSelecting = true;
        return;
    case EventMouseMove:
        if (m_bSelecting)
            PlaceCaretAt(event.ptMouse, true);
        return;
    case EventButtonUp:
        m_bSelecting = false;
        return;
    case EventDoubleClick:
        SelectWordAt(event.ptMouse);
        return;
    case EventKillFocus:
        // Otherwise a drag whose release goes elsewhere would carry on with the next mouse move.
        m_bSelecting = false;
        CLabelUI::DoEvent(event);
        return;
    default:
        CLabelUI::DoEvent(event);
    }
}

} // namespace kit
