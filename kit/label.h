#pragma once

#include "kit/control.h"
#include "kit/painter.h"

// A control that shows a text with a font of the window's table, colours,
// alignment, text padding and an optional end ellipsis.
namespace kit {

class CLabelUI : public CControlUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

    void SetFont(int index);
    int GetFont() const { return m_iFont; }
    void SetTextColor(std::uint32_t argb);
    std::uint32_t GetTextColor() const { return m_dwTextColor; }
    void SetDisabledTextColor(std::uint32_t argb);
    const Margins& GetTextPadding() const { return m_rcTextPadding; }
    unsigned GetTextStyle() const { return m_uTextStyle; }

protected:
    void PaintText(Painter& painter) override;
    // The colour for the current state (disabled, or the base colour).
    virtual std::uint32_t CurrentTextColor() const;
    // The text as drawn (an edit masks it).
    virtual std::wstring DisplayText() const { return m_sText.str(); }
    Rect TextRect() const { return shrink(m_rcItem, m_rcTextPadding); }

    int m_iFont = -1;  // -1: the window's default font
    std::uint32_t m_dwTextColor = 0xff000000;
    std::uint32_t m_dwDisabledTextColor = 0xffa7a6aa;
    Margins m_rcTextPadding;
    unsigned m_uTextStyle = TextVCenter | TextSingleLine;

private:
    static std::span<const Attribute<CLabelUI>> Attributes();
};

} // namespace kit
