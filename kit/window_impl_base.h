#pragma once

#include "kit/control.h"
#include "kit/dialog_builder.h"
#include "kit/paint_manager.h"
#include "kit/ui_types.h"
#include "kit/window.h"

#include <optional>
#include <string>

// The base of a skinned window: builds its layout on creation, lets the
// derived window initialise (InitWindow), routes messages in a fixed order
// and gives the default handling of the title-bar buttons.
//
// Message order: the kit's own handling (creation, Enter and Escape through
// ResponseDefaultKeyEvent, dragging, then the paint manager: input,
// painting, control timers), then HandleCustomMessage for everything the
// kit left unhandled, then the default handling of CWindowWnd (close,
// minimise, destroy). UI thread only.
namespace kit {

class WindowImplBase : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
public:
    // `close_destroys`: a WM_CLOSE that reaches the kit destroys the window
    // (otherwise it only hides it and ends ShowModal).
    explicit WindowImplBase(bool close_destroys = false);
    ~WindowImplBase() override;

    // The layout name (for resources: the resource number as text).
    virtual std::wstring GetSkinFile() = 0;
    virtual ResourceType GetResourceType() const { return UILIB_FILE; }
    // Called once the layout is built and attached.
    virtual void InitWindow() {}
    // Enter and Escape come here first; a non-zero result consumes the key.
    // The default closes the window on Escape.
    virtual LResult ResponseDefaultKeyEvent(WParam key);
    // Every message the kit leaves unhandled; set `handled` to stop the
    // default handling.
    virtual LResult HandleCustomMessage(platform::MessageId msg, WParam wParam, LParam lParam, bool& handled);
    CControlUI* CreateControl(std::wstring_view class_name) override;
    void Notify(TNotifyUI& msg) override;

    // The window has no system frame: asked for before Create, it gets a
    // shadow where the display can blend one and an edge line elsewhere
    // (asked for later, the edge line).
    void EnableShadow(bool enable = true);
    bool IsShadowEnabled() const { return m_bShadow; }

    CPaintManagerUI& GetPaintManager() { return m_PaintManager; }

protected:
    // The control of the layout named `name` as the interface `kind`, or null
    // when there is none or it is not of that kind.
    template <class T>
    T* FindControlAs(std::wstring_view name, std::wstring_view kind)
    {
        CControlUI* control = m_PaintManager.FindControl(name);
        return control ? static_cast<T*>(control->GetInterface(kind)) : nullptr;
    }

    // Default click handling of "closebtn", "minbtn", "maxbtn", "restorebtn"
    // (names compared with case).
    virtual void OnClick(TNotifyUI& msg);
    // Layout text given in code instead of the resource or file (used by
    // the kit's own message box).
    virtual std::optional<std::string> GetSkinXml() const { return std::nullopt; }

    LResult HandleMessage(platform::MessageId msg, WParam wParam, LParam lParam) override;
    Size GetInitialSize() const override { return m_PaintManager.GetInitSize(); }
    Size GetRoundCorner() const override { return m_PaintManager.GetRoundCorner(); }
    bool WantsShadow() const override { return m_bShadow; }
    void OnBackendReady() override;
    void OnBackendGone() override;

    CPaintManagerUI m_PaintManager;

private:
    LResult OnCreate();
    bool HandleDrag(platform::MessageId msg, LParam lParam);
    // Moves the window as far as the pointer went since the press.
    void FollowDrag(WindowBackend& backend);

    bool m_bShadow = false;
    bool m_bDragging = false;
    Point m_ptDragPointer;
    Point m_ptDragOrigin;
};

} // namespace kit
