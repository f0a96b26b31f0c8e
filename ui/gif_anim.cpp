#include "ui/gif_anim.h"

#include "kit/attribute_values.h"
#include "kit/paint_manager.h"
#include "kit/painter.h"
#include "kit/resource_store.h"
#include "util/text_edit.h"

#include <cwchar>

namespace kit {
namespace {

// Layout flags of this control are on only for "true" (any case); "1" or
// anything else turns them off.
bool is_true(std::wstring_view value)
{
    return equals_ignoring_case(value, L"true");
}

// A delay of 0 would spin the timer; such frames show for 100 ms.
constexpr unsigned kZeroDelayPeriodMs = 100;

} // namespace

CGifAnimUI::~CGifAnimUI()
{
    ReleaseAnimation();
    if (m_pManager) {
        m_pManager->KillTimer(this, kFrameTimerId);
        if (m_pManager->GetPaintLayer() == this)
            m_pManager->SetPaintLayer(nullptr, nullptr);
    }
}

std::wstring_view CGifAnimUI::GetClass() const
{
    return L"GifAnimUI";
}

CControlUI* CGifAnimUI::GetInterface(std::wstring_view name)
{
    if (equals_ignoring_case(name, L"GifAnim"))
        return this;
    return CControlUI::GetInterface(name);
}

void CGifAnimUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    if (visible)
        Play();
    else
        Stop();
}

void CGifAnimUI::DoInit()
{
    LoadAnimation();
}

void CGifAnimUI::DoEvent(TEventUI& event)
{
    // Input is not this control's business; only its own timer counts.
    if (event.Type == EventTimer && event.wParam == kFrameTimerId)
        OnFrameTimer();
}

bool CGifAnimUI::SetAttribute(std::wstring_view name, std::wstring_view value)
{
    auto is = [&](std::wstring_view n) { return equals_ignoring_case(name, n); };
    if (is(L"bkimage"))
        SetGifImage(value);
    else if (is(L"autoplay"))
        m_autoPlay = is_true(value);
    else if (is(L"autosize"))
        m_autoSize = is_true(value);
    else if (is(L"autocenter"))
        m_autoCenter = is_true(value);
    else if (is(L"playonce"))
        m_playOnce = is_true(value);
    else
        return CControlUI::SetAttribute(name, value);
    return true;
}

void CGifAnimUI::DoPaint(Painter& painter, const Rect& dirty)
{
    m_rcPaint = intersect(dirty, m_rcItem);
    if (m_rcPaint.empty() || !painter.paints_own(this))
        return;
    if (!m_image.IsLoaded())
        LoadAnimation();
    PaintFrame(painter);
}

// Loads the animation as the paint that follows would, so that a first
// paint does not draw what the first frame is about to cover.
bool CGifAnimUI::CoversOpaquely(const Rect& area)
{
    if (!IsVisible())
        return false;
    if (!m_image.IsLoaded())
        LoadAnimation();
    if (!m_image.IsLoaded())
        return false;
    // Later passes of a paint draw the frame its first pass drew.
    unsigned frame = InPaint() ? m_paintedFrame : m_image.GetActiveFrame();
    return m_image.CoversOpaquely(frame, m_rcItem, m_autoCenter, area);
}

bool CGifAnimUI::InPaint() const
{
    return m_pManager && m_pManager->IsPainting() && m_pManager->GetPaintSerial() == m_paintSerial;
}

unsigned CGifAnimUI::FramePeriodMs(unsigned index) const
{
    std::uint32_t delay = index < m_frameDelays.size() ? m_frameDelays[index] : 0;
    if (delay == 0)
        return kZeroDelayPeriodMs;
    // Delays are 16-bit in the file; the product cannot overflow.
    return delay * 10;
}

void CGifAnimUI::Play()
{
    if (m_playing || !m_image.IsLoaded() || m_frameCount < 2 || !m_pManager)
        return;
    // Behind a hidden panel the animation is playing but parked: nobody
    // sees its frames, so no timer wakes the window for them.
    if (!IsVisible()) {
        m_playing = true;
        m_timerParked = true;
        return;
    }
    if (m_pManager->SetTimer(this, kFrameTimerId, FramePeriodMs(m_frameIndex)))
        m_playing = true;
    UpdateLayerRole();
}

void CGifAnimUI::Stop()
{
    if (!m_playing)
        return;
    if (m_pManager)
        m_pManager->KillTimer(this, kFrameTimerId);
    m_frameIndex = 0;
    m_loopsDone = 0;
    Invalidate();
    m_playing = false;
    m_timerParked = false;
    UpdateLayerRole();
}

void CGifAnimUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    if (!m_playing || !m_pManager)
        return;
    if (!IsVisible() && !m_timerParked) {
        m_pManager->KillTimer(this, kFrameTimerId);
        m_timerParked = true;
    } else if (IsVisible() && m_timerParked) {
        m_timerParked = false;
        // The frame it stopped on shows again and plays on from there.
        m_shownFrame.reset();
        Invalidate();
        if (!m_pManager->SetTimer(this, kFrameTimerId, FramePeriodMs(m_frameIndex)))
            m_playing = false;
    }
    UpdateLayerRole();
}

// The window's layer while the animation plays on screen, if no other
// control is.
void CGifAnimUI::UpdateLayerRole()
{
    if (!m_pManager)
        return;
    bool on_screen = m_playing && !m_timerParked && IsVisible() && m_image.IsLoaded();
    CControlUI* layer = m_pManager->GetPaintLayer();
    if (on_screen && !layer)
        m_pManager->SetPaintLayer(this, this);
    else if (!on_screen && layer == this)
        m_pManager->SetPaintLayer(nullptr, nullptr);
}

void CGifAnimUI::SetGifImage(std::wstring_view value)
{
    if (value == m_bkImageText)
        return;
    m_bkImageText = value;
    Stop();
    ReleaseAnimation();
    Invalidate();
}

void CGifAnimUI::LoadAnimation()
{
    LoadResourceBytes();
    if (!m_image.IsLoaded())
        return;
    m_frameCount = m_image.GetFrameCount();
    if (m_frameCount > 1) {
        m_frameDelays = m_image.GetFrameDelays();
        m_loopLimit = m_image.GetLoopCount();
    }
    if (m_autoSize) {
        SetFixedWidth(m_image.GetWidth());
        SetFixedHeight(m_image.GetHeight());
    }
    if (m_autoPlay)
        Play();
}

// Finds the resource that m_bkImageText names and loads it. A text without
// both values, or a resource that is missing or empty, leaves nothing
// loaded, so the next paint tries again.
void CGifAnimUI::LoadResourceBytes()
{
    std::vector<std::wstring> values;
    util::extract_between(values, m_bkImageText, L"res='", L"'");
    util::extract_between(values, m_bkImageText, L"restype='", L"'");
    if (values.size() < 2)
        return;
    auto id = static_cast<std::uint16_t>(std::wcstol(values[0].c_str(), nullptr, 10) & 0xffff);
    ResourceStore* store = CPaintManagerUI::GetResourceDll();
    // Resources compiled into the program are read in place; others are
    // copied, since they may go away while the image lives.
    // Their frames may have been decoded when the program was built.
    std::span<const std::uint8_t> lasting = store->find_lasting(id, values[1]);
    if (!lasting.empty()) {
        m_image.LoadFromLastingMemory(lasting, store->find_lasting(id, L"GIFFRAMES"));
        return;
    }
    std::span<const std::uint8_t> bytes = store->find(id, values[1]);
    if (bytes.empty())
        return;
    m_image.LoadFromMemory(bytes.size(), bytes.data());
}

void CGifAnimUI::ReleaseAnimation()
{
    m_image.Release();
    m_frameDelays.clear();
    m_frameCount = 0;
    m_frameIndex = 0;
    m_loopLimit = 0;
    m_loopsDone = 0;
    m_paintSerial = 0;
    m_paintedArea = Rect{};
    m_paintFolded = true;
    m_shownFrame.reset();
    UpdateLayerRole();
}

void CGifAnimUI::OnFrameTimer()
{
    if (m_frameCount == 0)
        return;
    bool last_frame = m_frameIndex + 1 == m_frameCount;
    if (m_playOnce && last_frame) {
        Finish();
        return;
    }
    if (m_loopLimit != 0) {
        if (last_frame)
            ++m_loopsDone;
        if (m_loopsDone >= static_cast<std::uint32_t>(m_loopLimit)) {
            Finish();
            return;
        }
    }
    if (m_pManager)
        m_pManager->KillTimer(this, kFrameTimerId);
    bool unchanged = InvalidateNextFrame();
    m_frameIndex = (m_frameIndex + 1) % m_frameCount;
    if (unchanged)
        AdvanceUnpainted();
    if (m_pManager)
        m_pManager->SetTimer(this, kFrameTimerId, FramePeriodMs(m_frameIndex));
}

// The play-once pass or the last loop is over: the last frame stays.
void CGifAnimUI::Finish()
{
    if (!m_playing || !m_image.IsLoaded())
        return;
    if (m_pManager)
        m_pManager->KillTimer(this, kFrameTimerId);
    Invalidate();
    m_playing = false;
    m_timerParked = false;
    UpdateLayerRole();
}

// Invalidates what the next paint changes: where the frame it will show
// differs from the one the window shows. True when nothing does: then
// nothing is painted, and the caller does at once what that paint would
// have done.
bool CGifAnimUI::InvalidateNextFrame()
{
    if (!m_pManager || !IsVisible())
        return false;
    FoldLastPaint();
    if (!m_shownFrame) {
        Invalidate();
        return false;
    }
    Rect change = m_image.ChangedArea(*m_shownFrame, m_image.GetActiveFrame(), m_rcItem, m_autoCenter);
    if (change.empty())
        return true;
    if (m_pManager->GetPaintLayer() == this)
        m_pManager->InvalidateLayer(change);
    else
        m_pManager->Invalidate(change);
    return false;
}

// The frame the window shows over the whole control, when the next paint
// shows the frame after it: the one step a layer writes itself.
std::optional<unsigned> CGifAnimUI::PendingStepFrom()
{
    FoldLastPaint();
    if (!m_shownFrame || m_frameCount < 2 || m_image.GetActiveFrame() != (*m_shownFrame + 1) % m_frameCount)
        return std::nullopt;
    return m_shownFrame;
}

bool CGifAnimUI::ChangesWithin(const Rect& rect)
{
    std::optional<unsigned> from = PendingStepFrom();
    return !from || m_image.NextFrameChangesWithin(*from, rect, m_rcItem, m_autoCenter);
}

bool CGifAnimUI::ColoursAfterChange(const Rect& rect, std::span<std::uint32_t> out)
{
    return PendingStepFrom() && m_image.FrameColours(m_image.GetActiveFrame(), rect, m_rcItem, m_autoCenter, out);
}

// The paint writes the step from the frame the window shows to the active
// one straight into the window; the later passes of the same paint (the
// rounded corners) draw the same frame through the tree.
bool CGifAnimUI::PaintChange(const LayerCanvas& canvas, const Rect& area)
{
    if (!m_pManager || !m_image.IsLoaded() || !IsVisible())
        return false;
    std::optional<unsigned> from = PendingStepFrom();
    if (!from || !m_image.WriteNextFrame(*from, canvas, m_rcItem, m_autoCenter, area))
        return false;
    m_paintedFrame = m_image.GetActiveFrame();
    m_image.SelectActiveFrame(m_frameIndex);
    m_paintSerial = m_pManager->GetPaintSerial();
    m_paintedArea = intersect(area, m_image.DrawnArea(m_rcItem, m_autoCenter));
    m_paintFolded = false;
    return true;
}

// The paint a frame step spared would have shown the active frame, the same
// picture as the window shows, and then made the frame index active.
void CGifAnimUI::AdvanceUnpainted()
{
    m_shownFrame = m_image.GetActiveFrame();
    m_image.SelectActiveFrame(m_frameIndex);
}

// Takes what the last paint drew into account: the window shows its frame
// over the whole control when it drew all of the control that differed.
void CGifAnimUI::FoldLastPaint()
{
    if (m_paintFolded)
        return;
    m_paintFolded = true;
    Size client = m_pManager ? m_pManager->GetClientSize() : Size{};
    Rect drawn = intersect(m_image.DrawnArea(m_rcItem, m_autoCenter), Rect{0, 0, client.cx, client.cy});
    Rect differs = m_shownFrame ? m_image.ChangedArea(*m_shownFrame, m_paintedFrame, m_rcItem, m_autoCenter) : drawn;
    differs = intersect(differs, drawn);
    if (differs.empty() || intersect(differs, m_paintedArea) == differs)
        m_shownFrame = m_paintedFrame;
    else
        m_shownFrame.reset();
}

// Shows the frame made active at the previous paint, then makes the current
// frame active for the next one. The later passes of the same paint show
// the same frame again.
void CGifAnimUI::PaintFrame(Painter& painter)
{
    if (!painter.cairo() || !m_image.IsLoaded())
        return;
    if (InPaint()) {
        m_image.DrawFrame(m_paintedFrame, painter.cairo(), m_rcItem, m_autoCenter, m_rcPaint);
        m_paintedArea = unite(m_paintedArea, m_rcPaint);
        return;
    }
    FoldLastPaint();
    m_paintedFrame = m_image.GetActiveFrame();
    m_image.Draw(painter.cairo(), m_rcItem, m_autoCenter, m_rcPaint);
    m_image.SelectActiveFrame(m_frameIndex);
    if (m_pManager) {
        m_paintSerial = m_pManager->GetPaintSerial();
        m_paintedArea = m_rcPaint;
        m_paintFolded = false;
    }
}

} // namespace kit
