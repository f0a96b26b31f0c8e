#pragma once

#include "kit/label.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// A single-line text box: typing at a caret placed with the keys or the
// mouse, a selection (Shift with the keys, dragging, a double click for a
// word), cut, copy and paste with the desktop's clipboard (Ctrl+X/C/V, all
// with Ctrl+A), masked input that never leaves the box, a maximum length,
// state images and a disabled text colour. An empty box shows its tooltip
// as a prompt in the tooltip colour.
namespace kit {

class CEditUI : public CLabelUI {
public:
    CEditUI();
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void DoEvent(TEventUI& event) override;
    void SetText(std::wstring_view text) override;
    bool IsInteractive() const override { return true; }
    bool IsFocusable() const override { return m_bKeyboardEnabled; }

    void SetMaxChar(int count);
    int GetMaxChar() const { return m_iMaxChar; }
    void SetPasswordMode(bool on);
    bool IsPasswordMode() const { return m_bPasswordMode; }
    void SetReadOnly(bool on) { m_bReadOnly = on; }
    bool IsReadOnly() const { return m_bReadOnly; }
    // Caret position in characters from the start.
    int GetCaret() const { return m_iCaret; }
    // The selection as [start, end) in characters; empty when start == end.
    int GetSelStart() const { return std::min(m_iAnchor, m_iCaret); }
    int GetSelEnd() const { return std::max(m_iAnchor, m_iCaret); }
    void SetSel(int start, int end);
    // The text as drawn: masked in password mode.
    std::wstring DisplayText() const override;

protected:
    void PaintStatusImage(Painter& painter) override;
    void PaintText(Painter& painter) override;

private:
    static std::span<const Attribute<CEditUI>> Attributes();

    void InsertChar(wchar_t c);
    void HandleKey(wchar_t key, std::uint16_t key_state);
    void HandleShortcut(wchar_t key);
    void MoveCaret(int to, bool extend);
    bool DeleteSelection();
    void InsertText(std::wstring_view text);
    void PlaceCaretAt(Point pt, bool extend);
    void SelectWordAt(Point pt);
    std::vector<int> CaretOffsets() const;
    int TextLeft(int total_width) const;
    void TextChanged();

    int m_iMaxChar = 255;
    int m_iCaret = 0;
    int m_iAnchor = 0;  // the selection's fixed end; == m_iCaret: none
    bool m_bSelecting = false;
    bool m_bPasswordMode = false;
    bool m_bReadOnly = false;
    bool m_bHot = false;
    wchar_t m_cPasswordChar = L'*';
    std::uint32_t m_dwNativeBkColor = 0;
    std::wstring m_sNormalImage;
    std::wstring m_sHotImage;
    std::wstring m_sFocusedImage;
    std::wstring m_sDisabledImage;
};

} // namespace kit
