// Text drawn through the layout cache looks exactly as text laid out afresh,
// whatever was drawn before it: a kept layout is only reused for the same
// text, font, box and flags.
#include "kit/cairo_handles.h"
#include "kit/painter.h"
#include "kit/text_layout_cache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Draw {
    kit::Rect box;
    std::wstring text;
    kit::FontSpec font;
    unsigned flags;
};

std::vector<unsigned char> pixels_of(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return {data, data + cairo_image_surface_get_stride(surface) * cairo_image_surface_get_height(surface)};
}

// Paints `draw` on a fresh picture, through `cache` or without one.
std::vector<unsigned char> paint(const Draw& draw, kit::TextLayoutCache* cache)
{
    kit::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 60));
    kit::CairoPtr cr(cairo_create(surface.get()));
    kit::Painter(cr.get(), cache).draw_text(draw.box, draw.text, draw.font, 0xff000000, draw.flags);
    cr.reset();
    return pixels_of(surface.get());
}

TEST(TextLayoutCache, EachDrawLooksAsTextLaidOutAfreshWhateverWasDrawnBefore)
{
    kit::FontSpec small;
    kit::FontSpec bold = small;
    bold.bold = true;
    kit::FontSpec large = small;
    large.size = 20;
    const unsigned ellipsis = kit::TextEndEllipsis | kit::TextSingleLine;
    const Draw draws[] = {
        {{0, 0, 160, 30}, L"正在下载文件:1%", small, kit::TextCenter | kit::TextVCenter},
        {{0, 0, 160, 30}, L"正在下载文件:2%", small, kit::TextCenter | kit::TextVCenter},
        {{0, 0, 160, 30}, L"正在下载文件:2%", bold, kit::TextCenter | kit::TextVCenter},
        {{0, 0, 160, 30}, L"正在下载文件:2%", large, kit::TextCenter | kit::TextVCenter},
        {{0, 0, 160, 30}, L"正在下载文件:2%", small, kit::TextRight},
        {{0, 0, 60, 30}, L"一段比方框长得多的文字", small, ellipsis},
        {{0, 0, 90, 30}, L"一段比方框长得多的文字", small, ellipsis},
        {{0, 0, 90, 60}, L"一段比方框长得多的文字会折成几行", small, kit::TextWordBreak},
        {{10, 20, 100, 50}, L"正在下载文件:1%", small, kit::TextCenter | kit::TextVCenter},
    };
    kit::TextLayoutCache cache;
    // Twice over, so that the second pass draws from kept layouts.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Draw& draw : draws) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << ", box width " << draw.box.width() << ", flags "
                                            << draw.flags);
            EXPECT_TRUE(paint(draw, &cache) == paint(draw, nullptr));
        }
    }
}

} // namespace
