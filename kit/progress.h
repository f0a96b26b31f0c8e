#pragma once

#include "kit/label.h"

// A progress bar: a value between a minimum and a maximum (0 and 100 unless
// the layout says otherwise) shown as the filled part of the bar. Values
// outside the range are ignored.
namespace kit {

class CProgressUI : public CLabelUI {
public:
    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;

    int GetMinValue() const { return m_nMin; }
    int GetMaxValue() const { return m_nMax; }
    int GetValue() const { return m_nValue; }
    void SetValue(int value);
    bool IsHorizontal() const { return m_bHorizontal; }
    // The part of the bar that is filled now.
    Rect FilledRect() const;

protected:
    void PaintStatusImage(Painter& painter) override;

    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    bool m_bHorizontal = true;
    bool m_bStretchForeImage = true;  // scale the fore image into the filled part
    bool m_bFillFromStart = true;     // fill from the left (or the top)
    std::wstring m_sForeImage;

private:
    static std::span<const Attribute<CProgressUI>> Attributes();
};

} // namespace kit
