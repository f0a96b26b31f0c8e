#include "test_text.h"
#include "gif_fixture.h"
#include "gif_window.h"

#include "kit/resource_store.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using uitest::GifWindow;

constexpr std::uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff;

// Registers `bytes` as GIF resource `id` for the life of the object.
struct GifResource {
    std::uint16_t id;
    GifResource(std::uint16_t resource_id, const std::vector<std::uint8_t>& bytes) : id(resource_id)
    {
        kit::ResourceStore::instance().add_copy(id, L"GIF", bytes);
    }
    ~GifResource() { kit::ResourceStore::instance().remove(id, L"GIF"); }
};

// A window of w x h with one GifAnim named "anim" of cw x ch in its corner.
std::string layout(int w, int h, int cw, int ch, const std::string& attributes)
{
    return "<Window size=\"" + std::to_string(w) + "," + std::to_string(h) +
           "\"><VerticalLayout bkcolor=\"#ff000000\"><HorizontalLayout height=\"" + std::to_string(ch) +
           "\"><GifAnim name=\"anim\" width=\"" + std::to_string(cw) + "\" height=\"" + std::to_string(ch) + "\" " +
           attributes + "/><Control/></HorizontalLayout><Control/></VerticalLayout></Window>";
}

std::string image(std::uint16_t id)
{
    return "bkimage=\"res='" + std::to_string(id) + "' restype='GIF'\"";
}

class GifAnim : public ::testing::Test {
protected:
    uitest::ManualQueue q;

    std::unique_ptr<GifWindow> open(const std::string& xml)
    {
        auto wnd = std::make_unique<GifWindow>(xml);
        EXPECT_TRUE(wnd->Create({}, L"gif", kit::UI_WNDSTYLE_DIALOG, 0));
        q.queue.dispatch_pending();
        return wnd;
    }
};

TEST_F(GifAnim, EachFrameShowsForItsOwnDelayAndTheAnimationLoopsEndlessly)
{
    // Frame 1 has a delay of 0 and frame 3 no control block at all: both
    // show for 100 ms.
    GifResource gif(60001, uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue, kWhite}, {4, 0, 7}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60001)));
    kit::CGifAnimUI* anim = wnd->anim();
    ASSERT_TRUE(anim->IsPlaying());
    ASSERT_EQ(anim->GetFrameCount(), 4u);
    EXPECT_EQ(anim->GetLoopLimit(), 0);

    const int periods[] = {40, 100, 70, 100, 40};
    for (int pass = 0; pass < 2; ++pass) {
        for (unsigned frame = 0; frame < 4; ++frame) {
            SCOPED_TRACE("pass " + std::to_string(pass) + " frame " + std::to_string(frame));
            q.advance(periods[frame] - 1);
            EXPECT_EQ(anim->GetFrameIndex(), frame);
            q.advance(1);
            EXPECT_EQ(anim->GetFrameIndex(), (frame + 1) % 4);
        }
    }
    EXPECT_TRUE(anim->IsPlaying());
}

TEST_F(GifAnim, TheBackgroundResourceTicksEvery40msAndLoops)
{
    // The real artwork, as the main window plays it.
    auto wnd = open(layout(540, 360, 540, 360, "bkimage=\"res='245' restype='GIF'\""));
    kit::CGifAnimUI* anim = wnd->anim();
    ASSERT_EQ(anim->GetFrameCount(), 35u);
    // Its frames were decoded when the program was built.
    EXPECT_EQ(anim->GetDecodedFrameCount(), 35u);
    EXPECT_EQ(anim->FramePeriodMs(0), 40u);
    for (int tick = 1; tick <= 35; ++tick)
        q.advance(40);
    EXPECT_EQ(anim->GetFrameIndex(), 0u);
    EXPECT_TRUE(anim->IsPlaying());
}

TEST_F(GifAnim, SingleFrameImagesAreDrawnButNeverPlay)
{
    GifResource gif(60002, uitest::solid_frames_gif(8, 8, {kGreen}, {4}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60002)));
    kit::CGifAnimUI* anim = wnd->anim();
    EXPECT_EQ(anim->GetFrameCount(), 1u);
    EXPECT_FALSE(anim->IsPlaying());
    anim->Play();
    EXPECT_FALSE(anim->IsPlaying());
    EXPECT_EQ(wnd->pm().GetPixel(4, 4), 0xff00ff00u);
}

TEST_F(GifAnim, PlayOnceStopsOnTheLastFrame)
{
    GifResource gif(60003, uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue}, {4, 4, 4}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60003) + " playonce=\"true\""));
    kit::CGifAnimUI* anim = wnd->anim();
    q.advance(40);
    q.advance(40);
    EXPECT_EQ(anim->GetFrameIndex(), 2u);
    EXPECT_TRUE(anim->IsPlaying());
    q.advance(40);  // the last frame's period ends
    EXPECT_FALSE(anim->IsPlaying());
    q.advance(1000);
    EXPECT_EQ(anim->GetFrameIndex(), 2u);
    // Stop only acts while playing: the last frame stays.
    anim->Stop();
    EXPECT_EQ(anim->GetFrameIndex(), 2u);
}

TEST_F(GifAnim, ALoopCountOfTwoWrapsOnceAndStopsOnTheLastFrameOfTheSecondPass)
{
    GifResource gif(60004, uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue}, {4, 4, 4}, 2));
    auto wnd = open(layout(40, 40, 8, 8, image(60004)));
    kit::CGifAnimUI* anim = wnd->anim();
    ASSERT_EQ(anim->GetLoopLimit(), 2);
    std::vector<unsigned> shown;
    for (int tick = 0; tick < 10 && anim->IsPlaying(); ++tick) {
        q.advance(40);
        shown.push_back(anim->GetFrameIndex());
    }
    EXPECT_EQ(shown, (std::vector<unsigned>{1, 2, 0, 1, 2, 2}));
    EXPECT_FALSE(anim->IsPlaying());
    EXPECT_EQ(anim->GetLoopsDone(), 2u);
}

TEST_F(GifAnim, HidingStopsAtTheFirstFrameAndShowingPlaysFromIt)
{
    GifResource gif(60005, uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue}, {4, 4, 4}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60005)));
    kit::CGifAnimUI* anim = wnd->anim();
    q.advance(40);
    ASSERT_EQ(anim->GetFrameIndex(), 1u);
    anim->SetVisible(false);
    EXPECT_FALSE(anim->IsPlaying());
    EXPECT_EQ(anim->GetFrameIndex(), 0u);
    q.advance(200);
    EXPECT_EQ(anim->GetFrameIndex(), 0u);
    anim->SetVisible(true);
    EXPECT_TRUE(anim->IsPlaying());
    q.advance(40);
    EXPECT_EQ(anim->GetFrameIndex(), 1u);
}

TEST_F(GifAnim, TheSameImageTextChangesNothingAnotherOneLoadsAtTheNextPaint)
{
    GifResource first(60006, uitest::solid_frames_gif(8, 8, {kRed, kGreen}, {4, 4}, std::nullopt));
    GifResource second(60007, uitest::solid_frames_gif(8, 8, {kBlue, kWhite, kRed}, {10, 10, 10}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60006)));
    kit::CGifAnimUI* anim = wnd->anim();
    q.advance(40);
    ASSERT_EQ(anim->GetFrameIndex(), 1u);

    anim->SetGifImage(L"res='60006' restype='GIF'");
    EXPECT_TRUE(anim->IsPlaying());
    EXPECT_EQ(anim->GetFrameIndex(), 1u);

    anim->SetGifImage(L"res='60007' restype='GIF'");
    EXPECT_FALSE(anim->IsPlaying());
    EXPECT_FALSE(anim->IsLoaded());
    EXPECT_EQ(anim->GetFrameCount(), 0u);
    q.queue.dispatch_pending();  // the paint loads it and autoplay starts it
    EXPECT_EQ(anim->GetFrameCount(), 3u);
    EXPECT_TRUE(anim->IsPlaying());
    EXPECT_EQ(wnd->pm().GetPixel(4, 4), 0xff0000ffu);
    q.advance(99);
    EXPECT_EQ(anim->GetFrameIndex(), 0u);
    q.advance(1);
    EXPECT_EQ(anim->GetFrameIndex(), 1u);
}

TEST(GifAnimAttributes, FlagsAreOnOnlyForTrueInAnyCase)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        bool expected;
    } cases[] = {
        {L"autoplay", L"TRUE", true}, {L"autoplay", L"1", false},   {L"AutoPlay", L"false", false},
        {L"playonce", L"True", true}, {L"autocenter", L"yes", false}, {L"autocenter", L"true", true},
        {L"autosize", L"true", true}, {L"autosize", L"", false},
    };
    for (const Case& c : cases) {
        kit::CGifAnimUI anim;
        // Start from the opposite of what is expected, so each case shows a change.
        anim.SetAttribute(c.name, c.expected ? L"false" : L"true");
        EXPECT_TRUE(anim.SetAttribute(c.name, c.value));
        std::wstring name = c.name;
        bool value = kit::equals_ignoring_case(name, L"autoplay")    ? anim.IsAutoPlay()
                     : kit::equals_ignoring_case(name, L"playonce")  ? anim.IsPlayOnce()
                     : kit::equals_ignoring_case(name, L"autocenter") ? anim.IsAutoCenter()
                                                                      : anim.IsAutoSize();
        EXPECT_EQ(value, c.expected) << testsupport::utf8(name) << "="
                                     << std::string(c.value, c.value + wcslen(c.value));
    }
}

TEST(GifAnimAttributes, BkimageNamesTheAnimationAndIsNotPaintedByTheBase)
{
    kit::CGifAnimUI anim;
    EXPECT_TRUE(anim.SetAttribute(L"BkImage", L"res='245' restype='GIF'"));
    EXPECT_EQ(anim.GetGifImage(), L"res='245' restype='GIF'");
    EXPECT_TRUE(anim.GetBkImage().empty());
    // Other attributes are the base's.
    EXPECT_TRUE(anim.SetAttribute(L"float", L"true"));
    EXPECT_TRUE(anim.IsFloat());
    EXPECT_FALSE(anim.SetAttribute(L"mystery", L"1"));
}

TEST(GifAnimAttributes, ClassAndInterfaceNames)
{
    kit::CGifAnimUI anim;
    EXPECT_EQ(anim.GetClass(), L"GifAnimUI");
    EXPECT_EQ(anim.GetInterface(L"gifanim"), &anim);
    EXPECT_EQ(anim.GetInterface(L"GifAnim"), &anim);
    EXPECT_EQ(anim.GetInterface(L"Control"), &anim);
    EXPECT_EQ(anim.GetInterface(L"control"), nullptr);
    EXPECT_EQ(anim.GetInterface(L"Label"), nullptr);
}

TEST_F(GifAnim, WithoutAutoplayTheImageLoadsButWaitsForPlay)
{
    GifResource gif(60008, uitest::solid_frames_gif(8, 8, {kRed, kGreen}, {4, 4}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60008) + " autoplay=\"1\""));
    kit::CGifAnimUI* anim = wnd->anim();
    EXPECT_EQ(anim->GetFrameCount(), 2u);
    EXPECT_FALSE(anim->IsPlaying());
    anim->Play();
    q.advance(40);
    EXPECT_EQ(anim->GetFrameIndex(), 1u);
}

TEST_F(GifAnim, AutosizeTakesTheImageSize)
{
    GifResource gif(60009, uitest::solid_frames_gif(13, 7, {kRed, kGreen}, {4, 4}, std::nullopt));
    auto wnd = open(layout(40, 40, 30, 30, image(60009) + " autosize=\"true\""));
    kit::CGifAnimUI* anim = wnd->anim();
    EXPECT_EQ(anim->GetFixedWidth(), 13);
    EXPECT_EQ(anim->GetFixedHeight(), 7);
}

TEST_F(GifAnim, EachPaintShowsTheFrameMadeActiveByThePaintBefore)
{
    GifResource gif(60010, uitest::solid_frames_gif(8, 8, {kRed, kBlue}, {4, 4}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60010)));
    EXPECT_EQ(wnd->pm().GetPixel(2, 2), 0xffff0000u);
    q.advance(40);  // frame 1 is current; this tick's paint still shows frame 0
    EXPECT_EQ(wnd->anim()->GetFrameIndex(), 1u);
    EXPECT_EQ(wnd->pm().GetPixel(2, 2), 0xffff0000u);
    EXPECT_EQ(wnd->anim()->GetActiveFrame(), 1u);
    q.advance(40);  // back to frame 0; the paint shows frame 1
    EXPECT_EQ(wnd->pm().GetPixel(2, 2), 0xff0000ffu);
}

TEST_F(GifAnim, AFrameTickRepaintsOnlyTheControl)
{
    GifResource gif(60011, uitest::solid_frames_gif(8, 8, {kRed, kBlue}, {4, 4}, std::nullopt));
    auto wnd = open(layout(100, 60, 8, 8, image(60011)));
    q.advance(40);  // the paint would show frame 0 again
    int before = wnd->headless()->presented_frames();
    q.advance(40);
    EXPECT_EQ(wnd->headless()->presented_frames(), before + 1);
    EXPECT_EQ(wnd->headless()->last_dirty(), wnd->anim()->GetPos());
}

// A frame step repaints only where the frame the window shows and the frame
// the next paint shows differ; where they look the same it presents nothing.
TEST_F(GifAnim, AFrameTickPresentsOnlyWhatChangesOnTheScreen)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> first, second;  // 4 x 4 indexes into red, green, blue, white
        kit::Rect changed;                         // by the step that shows the second frame
    } cases[] = {
        {"frames that differ in one pixel", std::vector<std::uint8_t>(16, 0),
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, kit::Rect{2, 2, 3, 3}},
        {"frames that differ in two corners", std::vector<std::uint8_t>(16, 1),
         {2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3}, kit::Rect{0, 0, 4, 4}},
        {"frames of other indexes in the same colours", std::vector<std::uint8_t>(16, 3),
         std::vector<std::uint8_t>(16, 4), kit::Rect{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::GifSpec spec;
        spec.width = 4;
        spec.height = 4;
        spec.palette = {kRed, kGreen, kBlue, kWhite, kWhite};
        spec.frames.push_back({0, 0, 0, 0, c.first, 4, -1, 1});
        spec.frames.push_back({0, 0, 0, 0, c.second, 4, -1, 1});
        GifResource gif(60012, uitest::make_gif(spec));
        auto wnd = open(layout(40, 40, 4, 4, image(60012)));
        int before = wnd->headless()->presented_frames();
        q.advance(40);  // the next paint would show frame 0 again
        EXPECT_EQ(wnd->headless()->presented_frames(), before);
        EXPECT_EQ(wnd->anim()->GetActiveFrame(), 1u);
        q.advance(40);  // shows frame 1
        EXPECT_EQ(wnd->headless()->presented_frames(), before + (c.changed.empty() ? 0 : 1));
        if (!c.changed.empty()) {
            EXPECT_EQ(wnd->headless()->last_dirty(), c.changed);
        }
        EXPECT_EQ(wnd->anim()->GetActiveFrame(), 0u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                std::uint32_t colour = spec.palette[c.second[static_cast<std::size_t>(y * 4 + x)]];
                EXPECT_EQ(wnd->pm().GetPixel(x, y), 0xff000000u | colour) << x << "," << y;
            }
    }
}

// The animation fills a panel with a grey background of its own; the
// panel's background may only be left out where the frame on screen paints
// every pixel opaque.
TEST_F(GifAnim, APanelBackgroundShowsWhereverTheAnimationDoesNotPaintItOver)
{
    constexpr std::uint32_t kGrey = 0xff808080u;
    struct Case {
        const char* what;
        int gif_w, gif_h;
        // Index 3 is the transparent one where a frame has it.
        std::vector<std::uint8_t> first, second;
        int transparent;
        std::string attributes;
        kit::Point probe;
        std::uint32_t first_pixel, second_pixel;
    } cases[] = {
        {"an opaque animation over the whole panel", 8, 8, {0}, {1}, -1, "", {2, 2}, 0xffff0000u, 0xff00ff00u},
        {"a frame with a transparent pixel", 8, 8, {0}, {3}, 3, "", {2, 2}, 0xffff0000u, kGrey},
        {"an animation smaller than the panel", 4, 4, {0}, {1}, -1, "", {6, 6}, kGrey, kGrey},
        {"a hidden animation", 8, 8, {0}, {1}, -1, " visible=\"false\"", {2, 2}, kGrey, kGrey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::GifSpec spec;
        spec.width = c.gif_w;
        spec.height = c.gif_h;
        spec.palette = {kRed, kGreen, kBlue, kWhite};
        spec.frames.push_back({0, 0, 0, 0, c.first, 4, c.transparent, 2});
        spec.frames.push_back({0, 0, 0, 0, c.second, 4, c.transparent, 2});
        GifResource gif(60030, uitest::make_gif(spec));
        auto wnd = open("<Window size=\"8,8\"><VerticalLayout bkcolor=\"#ff808080\"><GifAnim name=\"anim\" "
                        "float=\"true\" width=\"8\" height=\"8\" " +
                        image(60030) + c.attributes + "/></VerticalLayout></Window>");
        EXPECT_EQ(wnd->pm().GetPixel(c.probe.x, c.probe.y), c.first_pixel);
        q.advance(40);  // this paint still shows the first frame
        q.advance(40);  // and this one the second
        EXPECT_EQ(wnd->pm().GetPixel(c.probe.x, c.probe.y), c.second_pixel);
    }
}

// Colour index of an image pixel: which side of (split_x, split_y) it is on.
std::vector<std::uint8_t> quadrants(int w, int h, int split_x, int split_y)
{
    std::vector<std::uint8_t> indexes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            indexes.push_back(static_cast<std::uint8_t>((x >= split_x ? 1 : 0) + (y >= split_y ? 2 : 0)));
    return indexes;
}

TEST_F(GifAnim, ImagesAreDrawnAtNaturalSizeInTheCornerOrCentred)
{
    struct Case {
        const char* what;
        int image_w, image_h, control_w, control_h;
        bool centred;
        int offset_x, offset_y;  // where the image's corner lands in the control
    } cases[] = {
        {"small image centred", 180, 130, 540, 360, true, 180, 115},
        {"large image centred", 540, 360, 180, 130, true, -180, -115},
        {"small image in the corner", 180, 130, 540, 360, false, 0, 0},
        {"large image in the corner", 540, 360, 180, 130, false, 0, 0},
    };
    const std::uint32_t colours[] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The image's quadrants meet one pixel right of and below the point
        // that should land on the control's corner (or the image's own).
        int split_x = std::max(-c.offset_x, 0) + 1, split_y = std::max(-c.offset_y, 0) + 1;
        uitest::GifSpec spec;
        spec.width = c.image_w;
        spec.height = c.image_h;
        spec.palette = {kRed, kGreen, kBlue, kWhite};
        spec.frames.push_back({0, 0, 0, 0, quadrants(c.image_w, c.image_h, split_x, split_y), 4});
        GifResource gif(60012, uitest::make_gif(spec));
        auto wnd = open(layout(600, 400, c.control_w, c.control_h,
                               image(60012) + (c.centred ? " autocenter=\"true\"" : "")));
        kit::CPaintManagerUI& pm = wnd->pm();
        int x0 = std::max(c.offset_x, 0), y0 = std::max(c.offset_y, 0);
        // The first visible image pixel and its neighbours right and below.
        EXPECT_EQ(pm.GetPixel(x0, y0), colours[0]);
        EXPECT_EQ(pm.GetPixel(x0 + 1, y0), colours[1]);
        EXPECT_EQ(pm.GetPixel(x0, y0 + 1), colours[2]);
        EXPECT_EQ(pm.GetPixel(x0 + 1, y0 + 1), colours[3]);
        if (c.offset_x > 0) {
            // Nothing left of or above the image, nor past its far edges.
            EXPECT_EQ(pm.GetPixel(x0 - 1, y0), 0xff000000u);
            EXPECT_EQ(pm.GetPixel(x0, y0 - 1), 0xff000000u);
            EXPECT_EQ(pm.GetPixel(x0 + c.image_w, y0 + 5), 0xff000000u);
            EXPECT_EQ(pm.GetPixel(x0 + c.image_w - 1, y0 + 5), colours[3]);
        }
        // An image larger than its control never paints outside it.
        if (c.image_w > c.control_w) {
            EXPECT_EQ(pm.GetPixel(c.control_w, 5), 0xff000000u);
            EXPECT_EQ(pm.GetPixel(5, c.control_h), 0xff000000u);
        }
    }
}

TEST_F(GifAnim, UnreadableImagesLeaveTheControlEmptyAndStill)
{
    std::vector<std::uint8_t> good = uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue}, {4, 4, 4}, std::nullopt);
    uitest::GifSpec no_frames;
    no_frames.width = no_frames.height = 8;
    no_frames.palette = {kRed};
    uitest::GifSpec absurd;
    absurd.width = absurd.height = 60000;
    absurd.palette = {kRed};
    absurd.frames.push_back({0, 0, 1, 1, {0}, 4});
    uitest::GifSpec too_many;
    too_many.width = too_many.height = 1;
    too_many.palette = {kRed, kGreen};
    for (int i = 0; i < 1001; ++i)
        too_many.frames.push_back({0, 0, 0, 0, {static_cast<std::uint8_t>(i % 2)}, 4});

    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"not a GIF", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3))},
        {"no frames", uitest::make_gif(no_frames)},
        {"absurd size", uitest::make_gif(absurd)},
        {"too many frames", uitest::make_gif(too_many)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GifResource gif(60013, c.bytes);
        auto wnd = open(layout(40, 40, 8, 8, image(60013)));
        kit::CGifAnimUI* anim = wnd->anim();
        EXPECT_EQ(anim->GetFrameCount(), 0u);
        EXPECT_FALSE(anim->IsPlaying());
        anim->Play();
        EXPECT_FALSE(anim->IsPlaying());
        q.advance(500);
        EXPECT_EQ(wnd->pm().GetPixel(2, 2), 0xff000000u);
    }
}

TEST_F(GifAnim, AMissingResourceIsLookedForAgainAtEveryPaint)
{
    auto wnd = open(layout(40, 40, 8, 8, image(60014)));
    kit::CGifAnimUI* anim = wnd->anim();
    EXPECT_FALSE(anim->IsLoaded());
    GifResource gif(60014, uitest::solid_frames_gif(8, 8, {kRed, kBlue}, {4, 4}, std::nullopt));
    wnd->pm().Invalidate(anim->GetPos());
    q.queue.dispatch_pending();
    EXPECT_EQ(anim->GetFrameCount(), 2u);
    EXPECT_TRUE(anim->IsPlaying());
}

TEST_F(GifAnim, AnImageTextWithoutBothValuesLoadsNothing)
{
    GifResource gif(60015, uitest::solid_frames_gif(8, 8, {kRed, kBlue}, {4, 4}, std::nullopt));
    for (const char* text : {"bkimage=\"res='60015'\"", "bkimage=\"60015\"", "bkimage=\"file='60015' restype='GIF'\""}) {
        SCOPED_TRACE(text);
        auto wnd = open(layout(40, 40, 8, 8, text));
        EXPECT_FALSE(wnd->anim()->IsLoaded());
        EXPECT_EQ(wnd->pm().GetPixel(2, 2), 0xff000000u);
    }
}

// Frames are decoded as they are shown, so the image's bytes must stay
// readable while it lives, also when its resource goes away.
TEST_F(GifAnim, AnImageKeepsPlayingAfterItsCopiedResourceIsRemoved)
{
    auto gif = std::make_unique<GifResource>(
        60016, uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue}, {4, 4, 4}, std::nullopt));
    auto wnd = open(layout(40, 40, 8, 8, image(60016)));
    gif.reset();
    q.advance(40);
    q.advance(40);
    EXPECT_EQ(wnd->pm().GetPixel(2, 2), 0xff00ff00u);
    q.advance(40);
    EXPECT_EQ(wnd->pm().GetPixel(2, 2), 0xff0000ffu);
    EXPECT_EQ(wnd->anim()->GetDecodedFrameCount(), 3u);
}

// As the main window has them: one animation shown, one in a hidden panel
// that plays all the same. Frames are decoded as paints show them, and the
// hidden one is never painted, so it decodes nothing.
TEST_F(GifAnim, FramesAreDecodedWhenShownAndNotAtAllInAHiddenPanel)
{
    GifResource shown(60017, uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue}, {4, 4, 4}, std::nullopt));
    GifResource hidden(60018, uitest::solid_frames_gif(8, 8, {kBlue, kWhite}, {4, 4}, std::nullopt));
    auto wnd = open("<Window size=\"40,40\"><VerticalLayout>"
                    "<GifAnim name=\"anim\" width=\"8\" height=\"8\" " + image(60017) + "/>"
                    "<HorizontalLayout visible=\"false\"><GifAnim name=\"hidden\" width=\"8\" height=\"8\" " +
                    image(60018) + "/></HorizontalLayout></VerticalLayout></Window>");
    kit::CGifAnimUI* anim = wnd->anim();
    kit::CGifAnimUI* in_hidden_panel = wnd->anim(L"hidden");
    // The first paint shows frame 0, and only that is decoded.
    EXPECT_EQ(anim->GetDecodedFrameCount(), 1u);
    EXPECT_EQ(in_hidden_panel->GetFrameCount(), 2u);
    EXPECT_TRUE(in_hidden_panel->IsPlaying());
    EXPECT_EQ(in_hidden_panel->GetDecodedFrameCount(), 0u);
    // Each paint shows the frame the paint before made active.
    q.advance(40);
    EXPECT_EQ(anim->GetDecodedFrameCount(), 1u);
    q.advance(40);
    EXPECT_EQ(anim->GetDecodedFrameCount(), 2u);
    for (int tick = 0; tick < 6; ++tick)
        q.advance(40);
    EXPECT_EQ(anim->GetDecodedFrameCount(), 3u);
    EXPECT_EQ(in_hidden_panel->GetFrameIndex(), 0u);  // 8 ticks of a 2-frame loop
    EXPECT_EQ(in_hidden_panel->GetDecodedFrameCount(), 0u);
}

TEST_F(GifAnim, BehindAHiddenPanelTheAnimationPlaysWithoutATimerUntilThePanelShows)
{
    GifResource gif(60019, uitest::solid_frames_gif(8, 8, {kRed, kGreen, kBlue}, {4, 4, 4}, std::nullopt));
    auto wnd = open("<Window size=\"40,40\"><VerticalLayout><HorizontalLayout name=\"panel\" visible=\"false\">"
                    "<VerticalLayout><GifAnim name=\"anim\" width=\"8\" height=\"8\" " + image(60019) +
                    "/></VerticalLayout></HorizontalLayout></VerticalLayout></Window>");
    kit::CGifAnimUI* anim = wnd->anim();
    kit::CControlUI* panel = wnd->pm().FindControl(L"panel");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(anim->IsPlaying());
    EXPECT_FALSE(anim->IsTimerRunning());
    q.advance(400);
    EXPECT_EQ(anim->GetFrameIndex(), 0u);

    panel->SetVisible(true);
    EXPECT_TRUE(anim->IsTimerRunning());
    q.advance(40);
    EXPECT_EQ(anim->GetFrameIndex(), 1u);

    // Hidden again, it keeps its frame and plays on from it when shown.
    panel->SetVisible(false);
    EXPECT_TRUE(anim->IsPlaying());
    EXPECT_FALSE(anim->IsTimerRunning());
    q.advance(400);
    EXPECT_EQ(anim->GetFrameIndex(), 1u);
    panel->SetVisible(true);
    q.advance(40);
    EXPECT_EQ(anim->GetFrameIndex(), 2u);

    // Stopped while parked, showing the panel does not start it.
    panel->SetVisible(false);
    anim->Stop();
    panel->SetVisible(true);
    EXPECT_FALSE(anim->IsPlaying());
    EXPECT_FALSE(anim->IsTimerRunning());
}

// An animation reads the store's bytes in place only when they live for the
// run; anything registered as a copy may go away, so it is copied.
TEST(GifResources, OnlyBytesRegisteredAsStaticAreOfferedForKeeping)
{
    static const std::uint8_t kStatic[] = {'G', 'I', 'F'};
    kit::ResourceStore& store = kit::ResourceStore::instance();
    store.add_static(60020, L"GIF", kStatic);
    store.add_copy(60021, L"GIF", std::vector<std::uint8_t>{'G', 'I', 'F'});
    EXPECT_EQ(store.find_lasting(60020, L"gif").data(), kStatic);
    EXPECT_TRUE(store.find_lasting(60021, L"GIF").empty());
    EXPECT_TRUE(store.find_lasting(60022, L"GIF").empty());
    // The embedded artwork lives for the run.
    EXPECT_EQ(store.find_lasting(245, L"GIF").data(), store.find(245, L"GIF").data());
    // A copy that replaces static bytes is a copy.
    store.add_copy(60020, L"GIF", std::vector<std::uint8_t>{'G', 'I', 'F'});
    EXPECT_TRUE(store.find_lasting(60020, L"GIF").empty());
    store.remove(60020, L"GIF");
    store.remove(60021, L"GIF");
}

} // namespace
