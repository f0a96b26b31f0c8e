#pragma once

#include "kit/cairo_handles.h"
#include "kit/font_desc.h"
#include "kit/geometry.h"
#include "kit/image_ref.h"
#include "kit/paint_layer.h"
#include "kit/text_layout_cache.h"
#include "kit/ui_types.h"
#include "kit/window_shadow.h"
#include "platform/queue/messages.h"
#include "platform/thread_checker.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The per-window core of the kit: owns the control tree of one window, its
// fonts, named styles and images; routes input to controls (hover, press,
// focus, keys); sends notifications; runs control timers on the window's
// timers; and paints the dirty part of the window into its frame.
//
// One per window, used on that window's UI thread only (the thread that
// constructs it): the entry points from outside (binding, attaching,
// focus, notifications, timers, invalidation, painting, messages) abort,
// naming themselves, on any other thread. The process-wide
// settings (resource module, resource folder) are static members and may be
// set from the main thread before windows are made.
namespace kit {

class Painter;

class CControlUI;
class ResourceStore;
class WindowBackend;

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // ---- process-wide resource settings ----
    // The executable's resource store (default: ResourceStore::instance()).
    static void SetInstance(ResourceStore* store);
    static ResourceStore* GetInstance();
    // A separate resource module, if any; GetResourceDll falls back to the
    // executable's store.
    static void SetResourceDll(ResourceStore* store);
    static ResourceStore* GetResourceDll();
    // Folder of image files named by file name in layouts.
    static void SetResourcePath(const std::wstring& path);
    static std::wstring GetResourcePath();
    // The installation folder (ends in '/').
    static std::wstring GetInstancePath();

    // ---- the window ----
    // Binds the manager to its window and backend (the backend may be null,
    // e.g. while a layout is only being measured). Neither is owned.
    void Init(platform::WindowHandle window, WindowBackend* backend);
    platform::WindowHandle GetPaintWindow() const { return m_hWnd; }

    // Window attributes from the layout.
    void SetInitSize(Size size) { m_szInit = size; }
    Size GetInitSize() const { return m_szInit; }
    Size GetClientSize() const { return m_szClient; }
    void SetClientSize(Size size);
    void SetRoundCorner(Size radii) { m_szRoundCorner = radii; }
    Size GetRoundCorner() const { return m_szRoundCorner; }
    // Caption band (from the top, as left,top,right,bottom insets of the
    // window) where a press drags the window; empty for an empty caption.
    void SetCaptionRect(const Margins& caption) { m_rcCaption = caption; }
    const Margins& GetCaptionRect() const { return m_rcCaption; }

    // ---- controls ----
    // Takes ownership of the root control and initialises the whole tree.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_pRoot.get(); }
    CControlUI* FindControl(std::wstring_view name) const;
    CControlUI* FindControl(Point pt) const;
    // Called by controls: a new control joined the window / one is going.
    void InitControl(CControlUI* control);
    void ReapControl(CControlUI* control);

    // ---- focus and input state ----
    CControlUI* GetFocus() const { return m_pFocus; }
    void SetFocus(CControlUI* control);
    // Focus `control` once the window is initialised (now, if it is).
    void SetFocusNeeded(CControlUI* control);
    CControlUI* GetHot() const { return m_pEventHover; }
    // False while a modal window above this one is open: input is ignored.
    bool IsInputEnabled() const { return m_bInputEnabled; }

    // ---- notifications ----
    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    // Delivers to the control's OnNotify delegates, then to the notifiers.
    // Asynchronous notifications are delivered from the window's queue.
    void SendNotify(CControlUI* control, int type, WParam wParam = 0, LParam lParam = 0, bool async = false);
    void SendNotify(TNotifyUI& msg, bool async = false);

    // ---- control timers (delivered as EventTimer with the id in wParam) ----
    bool SetTimer(CControlUI* control, unsigned id, unsigned elapse_ms);
    bool KillTimer(CControlUI* control, unsigned id);
    void KillTimer(CControlUI* control);

    // ---- fonts, styles, images ----
    void SetFont(int index, const FontSpec& font);
    // The font of `index`, or the default font for -1 and unknown indexes.
    const FontSpec& GetFont(int index) const;
    void SetDefaultFont(const FontSpec& font) { m_defaultFont = font; }
    using AttributeList = std::vector<std::pair<std::wstring, std::wstring>>;
    void AddStyle(const std::wstring& name, AttributeList attributes);
    // The attributes of a style, or null.
    const AttributeList* GetStyle(std::wstring_view name) const;
    // The decoded image, loaded on first use; null when it cannot be found
    // or decoded (the miss is remembered and reported once).
    cairo_surface_t* GetImage(const ImageRef& ref);

    // Problems met while loading the layout or its images, each naming the
    // layout and the place; the window shows what it could load.
    void AddWarning(std::wstring text) { m_warnings.push_back(std::move(text)); }
    const std::vector<std::wstring>& GetWarnings() const { return m_warnings; }

    // ---- painting ----
    void Invalidate(const Rect& rc);
    // The layout must be computed again before the next paint.
    void NeedUpdate();
    // Lays out and paints what is dirty, then presents it. Normally run by
    // the window's queue after an invalidation. A paint may call a control's
    // DoPaint more than once, each time for another part of the dirty area
    // (the rounded corners apart from the rest).
    void Paint();
    // Counts the paints: the passes of one paint see the same number.
    std::uint64_t GetPaintSerial() const { return m_paintSerial; }
    // A paint is under way (its passes are calling DoPaint).
    bool IsPainting() const { return m_bPainting; }
    // Makes `control` the window's layer (paint_layer.h), its changes
    // written through `layer`; null for none. The picture of what paints
    // above it is kept from the next paint on, which paints the window
    // whole. The control calls this, and again with null before it goes
    // or stops changing.
    void SetPaintLayer(CControlUI* control, PaintLayer* layer);
    CControlUI* GetPaintLayer() const { return m_pLayerControl; }
    // A change of the layer alone within `rc`: the next paint has the layer
    // write it (PaintLayer::PaintChange), or paints it through the tree
    // where the layer cannot.
    void InvalidateLayer(const Rect& rc);
    // A thin line along the window's outline, for a window whose shadow the
    // display cannot show.
    void SetEdgeLine(bool edge)
    {
        if (edge == m_bEdgeLine)
            return;
        m_bEdgeLine = edge;
        Invalidate(Rect{0, 0, m_szClient.cx, m_szClient.cy});
    }
    // The window's picture as last painted (ARGB32, transparent outside
    // rounded corners).
    cairo_surface_t* GetFrame() const { return m_backendFrame ? m_backendFrame : m_frame.get(); }
    // The backend goes (the window is being destroyed): the picture painted
    // into its pixels is kept as a copy, and nothing is presented any more.
    void DetachBackend();
    // The desktop's clipboard text, through the window's backend (empty and
    // ignored without one).
    std::wstring GetClipboardText() const;
    void SetClipboardText(const std::wstring& text);
    // Paints pending changes and writes the picture to a PNG file.
    bool SaveFrameToPng(const std::string& path);
    // Colour 0xAARRGGBB (not premultiplied) of a pixel of the picture.
    std::uint32_t GetPixel(int x, int y);

    // ---- messages ----
    // Handles the window messages that belong to the kit (input, painting,
    // control timers, queued notifications). True when handled.
    bool MessageHandler(platform::MessageId msg, WParam wParam, LParam lParam, LResult& result);
    // Whether a press at `pt` (window coordinates) should drag the window.
    bool IsDragArea(Point pt) const;

    // The tooltip now shown (empty when none), for tests and painting.
    const std::wstring& GetShownToolTip() const { return m_tooltipText; }
    // How long the pointer must rest before a tooltip shows.
    static constexpr unsigned kToolTipDelayMs = 500;

private:
    struct TimerEntry {
        CControlUI* control;
        unsigned id;
        WParam platform_id;
    };

    void SendEvent(CControlUI* control, int type, Point pt = {}, wchar_t key = 0, WParam wParam = 0, LParam lParam = 0,
                   std::uint16_t key_state = 0);
    void OnMouseMove(Point pt);
    void OnMouseLeave();
    void OnButtonDown(Point pt, bool double_click, std::uint16_t key_state);
    void OnButtonUp(Point pt);
    bool OnKeyDown(WParam key, std::uint16_t key_state);
    bool OnChar(WParam ch);
    bool OnTimer(WParam platform_id);
    void DeliverAsyncNotifications();
    void MoveFocus(bool forward);
    void SchedulePaint();
    void EnsureFrame();
    void UpdateLayout();
    void PaintPass(Painter& painter, const std::vector<Rect>& pieces, bool rounded, bool with_top = true);
    void PaintLayered(Painter& painter, const std::vector<Rect>& pieces, bool whole);
    bool EnsureAbovePicture();
    void NoteCovered(const std::vector<Rect>& pieces);
    bool WriteLayerChange(cairo_surface_t* frame, const Rect& area, std::span<const Rect> bands);
    bool WriteRememberedCorner(cairo_surface_t* frame, const Rect& piece, const std::vector<std::uint32_t>& colours);
    void RememberCorner(cairo_surface_t* frame, const Rect& piece, const std::vector<std::uint32_t>& colours);
    void HideToolTip();
    WParam NextTimerId();
    CControlUI* InputTarget(Point pt) const;

    platform::ThreadChecker m_threadChecker;
    platform::WindowHandle m_hWnd;
    WindowBackend* m_backend = nullptr;
    std::unique_ptr<CControlUI> m_pRoot;
    Size m_szInit;
    Size m_szClient;
    Size m_szRoundCorner;
    Margins m_rcCaption;

    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pFocusNeeded = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    bool m_bInputEnabled = true;
    bool m_bInitialised = false;
    Point m_ptLastMouse;

    std::vector<INotifyUI*> m_notifiers;
    std::deque<TNotifyUI> m_asyncNotify;
    bool m_bAsyncPosted = false;

    std::vector<TimerEntry> m_timers;
    WParam m_nextTimerSeq = 0;
    WParam m_tooltipTimer = 0;
    CControlUI* m_pToolTipControl = nullptr;
    std::wstring m_tooltipText;
    Point m_tooltipAt;

    std::map<int, FontSpec> m_fonts;
    FontSpec m_defaultFont;
    std::map<std::wstring, AttributeList, std::less<>> m_styles;
    std::map<std::wstring, SurfacePtr> m_images;  // null entries remember misses
    std::vector<std::wstring> m_warnings;

    // The picture: the backend's own pixels where it lends them (not owned),
    // else an image of the manager's.
    cairo_surface_t* m_backendFrame = nullptr;
    SurfacePtr m_frame;
    TextLayoutCache m_textLayouts;
    WindowEdge m_edge;
    Rect m_rcDirty;
    bool m_bUpdateNeeded = true;
    bool m_bPaintPosted = false;
    bool m_bEdgeLine = false;
    std::uint64_t m_paintSerial = 0;
    bool m_bPainting = false;

    // The window's layer, what paints above it (premultiplied, the
    // window's size; valid once a paint has painted the whole window with
    // the layer set), where that is not transparent, and the layer's own
    // pending change.
    CControlUI* m_pLayerControl = nullptr;
    PaintLayer* m_pLayer = nullptr;
    SurfacePtr m_above;
    bool m_bAboveWhole = false;
    std::vector<std::uint64_t> m_covered;
    std::size_t m_coveredWords = 0;
    Rect m_rcLayerDirty;
    // What a paint of the tree gave each pixel of the rounded corners over
    // each colour of the layer there (pixel index << 32 | colour), while
    // nothing else changes in the corners.
    std::unordered_map<std::uint64_t, std::uint32_t> m_cornerPixels;
};

} // namespace kit
