#pragma once

#include "kit/control.h"
#include "kit/paint_layer.h"
#include "ui/image_ex.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The layout element `GifAnim`: plays an animated GIF from the executable's
// resources ("bkimage" names it as res='<id>' restype='<type>'), stepping
// through its frames on a control timer with the delays stored in the GIF
// and honouring its loop count. Draws the current frame at natural size in
// the control's corner or centred, and nothing else.
//
// A frame step invalidates only the part of the control that the next
// paint changes (nothing at all when two frames look the same), so the
// control remembers which frame its paints have left on the window.
//
// While it plays on screen it is its window's layer (kit/paint_layer.h),
// unless another control is: a frame step is then written straight into
// the window, composed with what the controls above it paint.
//
// Lives on the UI thread of its window; owned by the layout like every
// control. Loading reads the image's structure only; each frame is decoded
// when it is first painted and kept, so a control that is never painted
// (hidden with its panel) decodes nothing. The program's own GIFs come with
// their frames decoded when it was built (type "GIFFRAMES", same id), shown
// from there.
namespace kit {

class CGifAnimUI : public CControlUI, private PaintLayer {
public:
    // The control's frame timer in the paint manager's table.
    static constexpr unsigned kFrameTimerId = 4586;

    CGifAnimUI() = default;
    ~CGifAnimUI() override;

    std::wstring_view GetClass() const override;
    CControlUI* GetInterface(std::wstring_view name) override;
    void SetVisible(bool visible = true) override;
    // A panel above showing or hiding the control resumes or parks its
    // frame timer; the animation stays playing either way.
    void SetInternVisible(bool visible) override;
    void DoInit() override;
    void DoEvent(TEventUI& event) override;
    bool SetAttribute(std::wstring_view name, std::wstring_view value) override;
    void DoPaint(Painter& painter, const Rect& dirty) override;
    bool CoversOpaquely(const Rect& area) override;

    // Starts the animation (only with an image of two or more frames). Its
    // frame timer runs while the control is shown; hidden with a panel
    // above, the animation is playing but its timer is parked.
    void Play();
    // Stops the frame timer and returns to the first frame (only while playing).
    void Stop();
    // Names another image; the same text changes nothing. The new image is
    // loaded at the next paint.
    void SetGifImage(std::wstring_view value);

    bool IsPlaying() const { return m_playing; }
    // The frame timer is set: playing and shown.
    bool IsTimerRunning() const { return m_playing && !m_timerParked; }
    bool IsLoaded() const { return m_image.IsLoaded(); }
    unsigned GetFrameCount() const { return m_frameCount; }
    unsigned GetFrameIndex() const { return m_frameIndex; }
    int GetLoopLimit() const { return m_loopLimit; }
    unsigned GetLoopsDone() const { return m_loopsDone; }
    // The frame the last paint left active: the next paint shows it.
    unsigned GetActiveFrame() const { return m_image.GetActiveFrame(); }
    // Frames decoded so far: a frame is decoded when it is first painted.
    unsigned GetDecodedFrameCount() const { return m_image.GetDecodedFrameCount(); }
    const std::wstring& GetGifImage() const { return m_bkImageText; }
    bool IsAutoPlay() const { return m_autoPlay; }
    bool IsAutoSize() const { return m_autoSize; }
    bool IsAutoCenter() const { return m_autoCenter; }
    bool IsPlayOnce() const { return m_playOnce; }
    // Period of the frame timer for frame `index` in milliseconds.
    unsigned FramePeriodMs(unsigned index) const;

private:
    bool PaintChange(const LayerCanvas& canvas, const Rect& area) override;
    bool ChangesWithin(const Rect& rect) override;
    bool ColoursAfterChange(const Rect& rect, std::span<std::uint32_t> out) override;
    std::optional<unsigned> PendingStepFrom();
    void UpdateLayerRole();
    void LoadAnimation();
    void LoadResourceBytes();
    void ReleaseAnimation();
    void OnFrameTimer();
    void Finish();
    void PaintFrame(Painter& painter);
    bool InvalidateNextFrame();
    void AdvanceUnpainted();
    void FoldLastPaint();
    bool InPaint() const;

    CImageEx m_image;
    std::uint32_t m_frameCount = 0;
    std::uint32_t m_frameIndex = 0;
    std::int32_t m_loopLimit = 0;
    std::uint32_t m_loopsDone = 0;
    std::vector<std::uint32_t> m_frameDelays;
    std::wstring m_bkImageText;
    bool m_autoPlay = true;
    bool m_autoSize = false;
    bool m_playing = false;
    bool m_autoCenter = false;
    bool m_playOnce = false;
    // Playing, but the timer waits for a panel above to show the control.
    bool m_timerParked = false;

    // The paint (by the manager's serial) that last drew the control, the
    // frame it drew and the area it has drawn so far in its passes.
    std::uint64_t m_paintSerial = 0;
    unsigned m_paintedFrame = 0;
    Rect m_paintedArea;
    bool m_paintFolded = true;
    // The frame the window shows over the whole control; none when unknown.
    std::optional<unsigned> m_shownFrame;
};

} // namespace kit
