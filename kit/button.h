#pragma once

#include "kit/label.h"

// A label that reacts to the mouse: hot while the pointer is over it,
// pushed while pressed, and a click (notification 3) when released over
// it. Each state has its own image and text colour.
namespace kit {

class CButtonUI : public CLabelUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void DoEvent(TEventUI& event) override;
    bool Activate() override;
    bool IsInteractive() const override { return true; }
    bool IsFocusable() const override { return m_bKeyboardEnabled; }
    void SetEnabled(bool enabled = true) override;

    bool IsHot() const { return m_bHot; }
    bool IsPushed() const { return m_bPushed; }

protected:
    void PaintStatusImage(Painter& painter) override;
    std::uint32_t CurrentTextColor() const override;
    // Draws the first non-empty of the images, with the button's edge.
    bool DrawStateImage(Painter& painter, std::initializer_list<const std::wstring*> images);

    bool m_bHot = false;
    bool m_bPushed = false;
    bool m_bCaptured = false;
    std::wstring m_sNormalImage;
    std::wstring m_sHotImage;
    std::wstring m_sPushedImage;
    std::wstring m_sFocusedImage;
    std::wstring m_sDisabledImage;
    std::uint32_t m_dwHotTextColor = 0;
    std::uint32_t m_dwPushedTextColor = 0;
    std::uint32_t m_dwFocusedTextColor = 0;
    Margins m_rcEdge;  // unscaled border of the state images

private:
    static std::span<const Attribute<CButtonUI>> Attributes();
};

} // namespace kit
