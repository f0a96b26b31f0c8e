// The committed artwork under resources/art, read back as the kit will read
// it: every picture the two window layouts name exists at the size its
// control implies, the animations have their frame counts, timing and
// endless loop, and what the main window shows on top of its animated
// background stays legible in every frame.

#include "gif_file.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace {

const std::string art_dir = QU_ART_DIR;

struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Png = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

Png load_png(const std::string& file)
{
    return Png(cairo_image_surface_create_from_png((art_dir + "/" + file).c_str()));
}

// Premultiplied ARGB, as Cairo keeps it.
std::uint32_t pixel(const Png& png, int x, int y)
{
    const unsigned char* data = cairo_image_surface_get_data(png.get());
    const int stride = cairo_image_surface_get_stride(png.get());
    return reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride))[x];
}

int alpha_of(std::uint32_t argb) { return int(argb >> 24); }

struct Rgb {
    double r, g, b; // 0..255
};

Rgb rgb_of(std::uint32_t xrgb)
{
    return {double((xrgb >> 16) & 0xFF), double((xrgb >> 8) & 0xFF), double(xrgb & 0xFF)};
}

// A premultiplied pixel laid over an opaque background.
Rgb over(std::uint32_t argb, const Rgb& background)
{
    const double keep = 1.0 - alpha_of(argb) / 255.0;
    const Rgb src = rgb_of(argb);
    return {src.r + keep * background.r, src.g + keep * background.g, src.b + keep * background.b};
}

double luminance(const Rgb& c)
{
    auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// The WCAG contrast ratio: 4.5 is legible body text, 3 a legible control.
double contrast(const Rgb& a, const Rgb& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---------------------------------------------------------------- PNGs

struct PngFact {
    const char* file;
    int width, height;
    const char* use;
};

// Sizes follow the controls that show them: button styles 24 x 24 and
// 244 x 40 (104 x 40 in the settings window), marks drawn at dest 0,3,16,19,
// the progress bar 540 - 2 * 10 inset - 2 * 10 padding wide and 16 high,
// the side panel 324 wide, the login rows 244 x 40.
const PngFact png_facts[] = {
    {"247.png", 24, 24, "main window close button"},
    {"248.png", 24, 24, "main window minimise button"},
    {"246.png", 500, 16, "progress fill"},
    {"249.png", 500, 16, "progress track"},
    {"196.png", 24, 24, "settings button, normal"},
    {"237.png", 24, 24, "settings button, hot and pushed"},
    {"188.png", 130, 37, "logo label"},
    {"189.png", 526, 526, "side panel picture"},
    {"233.png", 324, 180, "download animation panel"},
    {"212.png", 244, 40, "login field"},
    {"210.png", 16, 16, "account icon"},
    {"211.png", 16, 16, "password icon"},
    {"205.png", 16, 16, "check box, normal and disabled"},
    {"204.png", 16, 16, "check box, selected"},
    {"218.png", 16, 16, "radio option, normal"},
    {"217.png", 16, 16, "radio option, selected"},
    {"228.png", 16, 16, "radio option, disabled"},
    {"220.png", 244, 40, "upgrade button, normal"},
    {"238.png", 244, 40, "upgrade button, hot and pushed"},
    {"229.png", 244, 40, "upgrade button, disabled"},
    {"203.png", 244, 40, "cancel button"},
    {"190.png", 24, 24, "settings window close button, normal"},
    {"235.png", 24, 24, "settings window close button, hot"},
    {"200.png", 104, 40, "test button"},
    {"223.png", 104, 40, "apply button"},
    {"240.png", 40, 40, "settings field"},
    {"icon_102_16.png", 16, 16, "icon"},
    {"icon_102_32.png", 32, 32, "icon"},
    {"icon_102_48.png", 48, 48, "icon"},
    {"icon_102_256.png", 256, 256, "icon"},
};

void PrintTo(const PngFact& fact, std::ostream* os) { *os << fact.file; }

class PngResource : public ::testing::TestWithParam<PngFact> {};

TEST_P(PngResource, DecodesAtItsControlSizeWithVisibleContent)
{
    const PngFact& fact = GetParam();
    Png png = load_png(fact.file);
    ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS) << fact.file << " (" << fact.use << ")";
    EXPECT_EQ(cairo_image_surface_get_width(png.get()), fact.width) << fact.file;
    EXPECT_EQ(cairo_image_surface_get_height(png.get()), fact.height) << fact.file;

    // Not blank: something is drawn, and not one flat colour throughout.
    int opaque = 0;
    bool varied = false;
    const std::uint32_t first = pixel(png, 0, 0);
    for (int y = 0; y < fact.height; ++y)
        for (int x = 0; x < fact.width; ++x) {
            opaque += alpha_of(pixel(png, x, y)) > 0;
            varied = varied || pixel(png, x, y) != first;
        }
    EXPECT_GT(opaque, 0) << fact.file << " is fully transparent";
    EXPECT_TRUE(varied) << fact.file << " is one flat colour";
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngResource, ::testing::ValuesIn(png_facts),
                         [](const ::testing::TestParamInfo<PngFact>& info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Glyphs and marks float over whatever lies behind them, and the icon and
// fields have rounded corners: their corners let the background through.
TEST(PngShape, GlyphsAndRoundedTilesHaveTransparentCorners)
{
    for (const char* file : {"247.png", "248.png", "196.png", "190.png", "210.png", "211.png", "205.png",
                             "218.png", "icon_102_32.png", "icon_102_256.png", "220.png", "212.png", "246.png"}) {
        Png png = load_png(file);
        ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS) << file;
        const int w = cairo_image_surface_get_width(png.get()), h = cairo_image_surface_get_height(png.get());
        for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
            EXPECT_LT(alpha_of(pixel(png, x, y)), 128) << file << " corner " << x << "," << y;
    }
}

// The bar's fill is shown unstretched up to the current value, so it must
// be solid along its whole length, not only at its ends.
TEST(PngShape, ProgressFillIsSolidAlongItsLength)
{
    Png fill = load_png("246.png");
    ASSERT_EQ(cairo_surface_status(fill.get()), CAIRO_STATUS_SUCCESS);
    const int w = cairo_image_surface_get_width(fill.get()), middle = cairo_image_surface_get_height(fill.get()) / 2;
    for (int x = 0; x < w; ++x)
        ASSERT_EQ(alpha_of(pixel(fill, x, middle)), 255) << "column " << x;
}

// ---------------------------------------------------------------- GIFs

struct GifFact {
    const char* file;
    int width, height, frames;
};

// 245 fills the main window; 230 (and its twin 242) the 180 x 130 control.
const GifFact gif_facts[] = {
    {"245.gif", 540, 360, 35},
    {"230.gif", 180, 130, 75},
    {"242.gif", 180, 130, 75},
};

void PrintTo(const GifFact& fact, std::ostream* os) { *os << fact.file; }

class GifResource : public ::testing::TestWithParam<GifFact> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(arttest::read_gif(art_dir + "/" + GetParam().file, gif_, error)) << error;
    }
    arttest::GifFile gif_;
};

TEST_P(GifResource, HasItsSizeFrameCountAndEndlessLoop)
{
    const GifFact& fact = GetParam();
    EXPECT_EQ(gif_.width, fact.width);
    EXPECT_EQ(gif_.height, fact.height);
    EXPECT_EQ(int(gif_.records.size()), fact.frames);
    EXPECT_EQ(gif_.loop_count, 0) << "NETSCAPE2.0 loop count (0 = endless; -1 = no block)";
}

// Every frame shows for 4 hundredths of a second and is stored whole and
// opaque, so a decoder that draws one chosen frame needs nothing of the
// frames before it.
TEST_P(GifResource, EveryFrameIsWholeOpaqueAndFourHundredthsLong)
{
    for (std::size_t i = 0; i < gif_.records.size(); ++i) {
        const arttest::GifFrameRecord& r = gif_.records[i];
        EXPECT_EQ(r.delay_hundredths, 4) << "frame " << i;
        EXPECT_EQ(r.transparent_index, -1) << "frame " << i;
        EXPECT_EQ(r.left, 0) << "frame " << i;
        EXPECT_EQ(r.top, 0) << "frame " << i;
        EXPECT_EQ(r.width, gif_.width) << "frame " << i;
        EXPECT_EQ(r.height, gif_.height) << "frame " << i;
    }
}

double mean_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift <= 16; shift += 8)
            sum += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
    return sum / (3.0 * double(a.size()));
}

// It moves in every step, and the jump from the last frame back to the
// first is no larger than an ordinary step: the endless loop has no seam.
TEST_P(GifResource, MovesEveryFrameAndLoopsWithoutASeam)
{
    ASSERT_GE(gif_.pictures.size(), 2u);
    double largest_step = 0;
    for (std::size_t i = 1; i < gif_.pictures.size(); ++i) {
        const double step = mean_difference(gif_.pictures[i - 1], gif_.pictures[i]);
        EXPECT_GT(step, 0.0) << "frame " << i << " repeats frame " << i - 1;
        largest_step = std::max(largest_step, step);
    }
    const double wrap = mean_difference(gif_.pictures.back(), gif_.pictures.front());
    EXPECT_LE(wrap, largest_step * 1.25) << "last-to-first " << wrap << ", largest step " << largest_step;
}

INSTANTIATE_TEST_SUITE_P(Layouts, GifResource, ::testing::ValuesIn(gif_facts),
                         [](const ::testing::TestParamInfo<GifFact>& info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

TEST(GifTwins, Resource242ShowsExactlyWhat230Shows)
{
    arttest::GifFile a, b;
    std::string error;
    ASSERT_TRUE(arttest::read_gif(art_dir + "/230.gif", a, error)) << error;
    ASSERT_TRUE(arttest::read_gif(art_dir + "/242.gif", b, error)) << error;
    ASSERT_EQ(a.pictures.size(), b.pictures.size());
    for (std::size_t i = 0; i < a.pictures.size(); ++i)
        EXPECT_TRUE(a.pictures[i] == b.pictures[i]) << "frame " << i;
}

// ------------------------------------------------- legibility on the window

// Where the main window's layout puts things over the 540 x 360 background:
// the top strip is inset 10 on both sides.
constexpr int status_left = 20, status_right = 530, status_top = 254, status_bottom = 304;
constexpr int progress_left = 20, progress_top = 304;
constexpr int min_button_left = 472, close_button_left = 506, window_button_top = 8;

class MainWindowBackground : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(arttest::read_gif(art_dir + "/245.gif", background_, error)) << error;
    }
    Rgb at(std::size_t frame, int x, int y) const
    {
        return rgb_of(background_.pictures[frame][std::size_t(y) * std::size_t(background_.width) + std::size_t(x)]);
    }
    arttest::GifFile background_;
};

// The status label's text colour (#34373D in the layout) reads as body text
// over every pixel behind it in every frame.
TEST_F(MainWindowBackground, StatusTextIsLegibleInEveryFrame)
{
    const Rgb text = rgb_of(0x34373D);
    double worst = 1e9;
    for (std::size_t f = 0; f < background_.pictures.size(); ++f)
        for (int y = status_top; y < status_bottom; ++y)
            for (int x = status_left; x < status_right; ++x)
                worst = std::min(worst, contrast(text, at(f, x, y)));
    EXPECT_GE(worst, 4.5);
}

// The strongest ink of each window button stands out as a control from the
// background under it, in every frame.
TEST_F(MainWindowBackground, WindowButtonsStandOutInEveryFrame)
{
    for (auto [file, left] : {std::pair{"247.png", close_button_left}, {"248.png", min_button_left}}) {
        Png glyph = load_png(file);
        ASSERT_EQ(cairo_surface_status(glyph.get()), CAIRO_STATUS_SUCCESS) << file;
        std::uint32_t ink = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                if (alpha_of(pixel(glyph, x, y)) > alpha_of(ink))
                    ink = pixel(glyph, x, y);
        double worst = 1e9;
        for (std::size_t f = 0; f < background_.pictures.size(); ++f)
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 24; ++x) {
                    const Rgb behind = at(f, left + x, window_button_top + y);
                    worst = std::min(worst, contrast(over(ink, behind), behind));
                }
        EXPECT_GE(worst, 3.0) << file;
    }
}

// The filled part of the bar is told apart from the empty track at every
// column, whatever the value, in every frame.
TEST_F(MainWindowBackground, ProgressFillStandsOutFromTheTrack)
{
    Png fill = load_png("246.png"), track = load_png("249.png");
    ASSERT_EQ(cairo_surface_status(fill.get()), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_surface_status(track.get()), CAIRO_STATUS_SUCCESS);
    const int width = cairo_image_surface_get_width(fill.get());
    const int middle = cairo_image_surface_get_height(fill.get()) / 2;
    double worst = 1e9;
    for (std::size_t f = 0; f < background_.pictures.size(); ++f)
        for (int x = 1; x < width - 1; ++x) {
            const Rgb behind = at(f, progress_left + x, progress_top + middle);
            const Rgb empty = over(pixel(track, x, middle), behind);
            const Rgb filled = over(pixel(fill, x, middle), empty);
            worst = std::min(worst, contrast(filled, empty));
        }
    EXPECT_GE(worst, 3.0);
}

} // namespace
