#pragma once

#include "kit/label.h"

// A single-line text box: typing at a caret, masked input, a maximum
// length, state images, and a disabled text colour. An empty box shows its
// tooltip as a prompt in the tooltip colour.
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
    // The text as drawn: masked in password mode.
    std::wstring DisplayText() const override;

protected:
    void PaintStatusImage(Painter& painter) override;
    void PaintText(Painter& painter) override;

private:
    static std::span<const Attribute<CEditUI>> Attributes();

    void InsertChar(wchar_t c);
    void HandleKey(wchar_t key);
    void TextChanged();

    int m_iMaxChar = 255;
    int m_iCaret = 0;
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
