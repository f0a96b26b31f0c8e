#pragma once

#include "kit/attribute_table.h"
#include "kit/dui_string.h"
#include "kit/event_source.h"
#include "kit/geometry.h"
#include "kit/image_ref.h"
#include "kit/ui_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The base of every control: identity, texts, visibility and input flags,
// size rules for the layouts, background and border painting.
//
// Controls live on the UI thread. A layout's controls are owned by their
// container (the root by the paint manager); a control knows its manager
// once it is attached to a window.
namespace kit {

class CPaintManagerUI;
class Painter;

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual std::wstring_view GetClass() const;
    // The control itself when it is (or derives from) the named kind
    // ("Control", "Label", "Button", ...); null otherwise.
    virtual CControlUI* GetInterface(std::wstring_view name);

    const CDuiString& GetName() const { return m_sName; }
    void SetName(std::wstring_view name) { m_sName = CDuiString(name); }
    virtual CDuiString GetText() const { return m_sText; }
    virtual void SetText(std::wstring_view text);
    CDuiString GetToolTip() const { return m_sToolTip; }
    void SetToolTip(std::wstring_view text) { m_sToolTip = CDuiString(text); }
    std::uint32_t GetToolTipColor() const { return m_dwToolTipColor; }

    // Own visibility; a control also disappears with a hidden parent,
    // which does not change its own flag.
    virtual void SetVisible(bool visible = true);
    virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
    bool IsOwnVisible() const { return m_bVisible; }
    virtual void SetInternVisible(bool visible);
    virtual void SetEnabled(bool enabled = true);
    virtual bool IsEnabled() const { return m_bEnabled; }
    void SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
    bool IsMouseEnabled() const { return m_bMouseEnabled; }
    void SetKeyboardEnabled(bool enabled) { m_bKeyboardEnabled = enabled; }
    bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
    bool IsFocused() const { return m_bFocused; }
    void SetFocus();
    bool IsDraggable() const { return m_bDraggable; }
    // Whether the control reacts to the mouse itself (buttons, edits); such
    // a control keeps a draggable parent from moving the window.
    virtual bool IsInteractive() const { return false; }
    // Whether it can take the keyboard focus.
    virtual bool IsFocusable() const { return false; }

    // Size rules. 0 for a fixed width or height means "stretch".
    bool IsFloat() const { return m_bFloat; }
    void SetFloat(bool on);
    virtual void SetFixedWidth(int cx);
    virtual void SetFixedHeight(int cy);
    int GetFixedWidth() const { return m_cxyFixed.cx; }
    int GetFixedHeight() const { return m_cxyFixed.cy; }
    int GetMinWidth() const { return m_cxyMin.cx; }
    int GetMinHeight() const { return m_cxyMin.cy; }
    int GetMaxWidth() const { return m_cxyMax.cx; }
    int GetMaxHeight() const { return m_cxyMax.cy; }
    const Margins& GetPadding() const { return m_rcPadding; }
    void SetPadding(const Margins& padding);
    // For floating controls: position relative to the parent's corner.
    const Rect& GetFloatPos() const { return m_rcFloatPos; }
    // The size the control asks for inside `available`; 0 stretches.
    virtual Size EstimateSize(Size available);

    const Rect& GetPos() const { return m_rcItem; }
    // Places the control (and, for containers, lays out its children).
    virtual void SetPos(const Rect& rc);

    std::uint32_t GetBkColor() const { return m_dwBackColor; }
    void SetBkColor(std::uint32_t argb);
    const std::wstring& GetBkImage() const { return m_sBkImage; }
    void SetBkImage(std::wstring_view image);

    // Sets one layout attribute (the name in any case). False when the name
    // is unknown to this kind of control or the value cannot be read; the
    // control is then unchanged. Each kind declares its attributes in a
    // table (see kit/attribute_table.h) and passes other names to its base.
    virtual bool SetAttribute(std::wstring_view name, std::wstring_view value);

    // Called once the control belongs to a window and the whole layout is built.
    virtual void DoInit() {}
    // Input and timer events routed to the control.
    virtual void DoEvent(TEventUI& event);
    // Paints the part of the control inside `dirty`.
    virtual void DoPaint(Painter& painter, const Rect& dirty);
    // True when the next paint of this control fills all of `area` with
    // opaque pixels, so what lies under it there need not be painted.
    virtual bool CoversOpaquely(const Rect& /*area*/) { return false; }

    // A click by keyboard or mouse; buttons notify, options toggle.
    virtual bool Activate();

    void Invalidate();
    // Asks the manager to lay the window out again (a size rule changed).
    void NeedParentUpdate();

    CPaintManagerUI* GetManager() const { return m_pManager; }
    CControlUI* GetParent() const { return m_pParent; }
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init);
    // The topmost visible control under `pt` that takes the mouse, or null.
    virtual CControlUI* FindControlAt(Point pt);
    // This control or a descendant with the given name, or null.
    virtual CControlUI* FindControlByName(std::wstring_view name);
    // Calls `visit` for this control and every descendant (pre-order).
    virtual void ForEach(const std::function<void(CControlUI*)>& visit);

    // Attach delegates to hear this control's notifications.
    CEventSource OnNotify;

    std::uintptr_t GetTag() const { return m_tag; }
    void SetTag(std::uintptr_t tag) { m_tag = tag; }

protected:
    // Painting steps of DoPaint, each overridable.
    virtual void PaintBkColor(Painter& painter);
    virtual void PaintBkImage(Painter& painter);
    virtual void PaintStatusImage(Painter& painter);
    virtual void PaintText(Painter& painter);
    virtual void PaintBorder(Painter& painter);

    // Draws an image attribute into the control; false when it could not be
    // drawn (no manager, bad reference or missing image).
    bool DrawImage(Painter& painter, const std::wstring& image, const Margins& corner = {});

    CPaintManagerUI* m_pManager = nullptr;
    CControlUI* m_pParent = nullptr;
    CDuiString m_sName;
    CDuiString m_sText;
    CDuiString m_sToolTip;
    std::uint32_t m_dwToolTipColor = 0xff000000;
    Rect m_rcItem;
    Rect m_rcPaint;  // the part of m_rcItem being painted now
    Rect m_rcFloatPos;
    Margins m_rcPadding;
    Size m_cxyFixed;
    Size m_cxyMin;
    Size m_cxyMax{9999, 9999};
    bool m_bVisible = true;
    bool m_bInternVisible = true;
    bool m_bEnabled = true;
    bool m_bMouseEnabled = true;
    bool m_bKeyboardEnabled = true;
    bool m_bFocused = false;
    bool m_bFloat = false;
    bool m_bDraggable = false;
    std::uint32_t m_dwBackColor = 0;
    std::uint32_t m_dwBorderColor = 0;
    int m_nBorderSize = 0;
    Size m_cxyBorderRound;
    std::wstring m_sBkImage;
    std::uintptr_t m_tag = 0;

private:
    static std::span<const Attribute<CControlUI>> Attributes();
};

} // namespace kit
