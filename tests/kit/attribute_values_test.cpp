/*
 * Runs small attribute strings and GIF bytes through the kit's parsers and compares the results
 * with fixed values. The parsers answer with an optional or a null surface, so every bad input
 * here is expected to give no value instead of a default. The tests share no state. The GIF test
 * builds its input in memory and reads the decoded pixels straight from the cairo surface, and the
 * last test covers the string class's formatting and comparison.
 */
#include "kit/attribute_values.h"
#include "kit/dui_string.h"
#include "kit/image_decode.h"
#include "kit/image_ref.h"
#include "test_images.h"

#include <gtest/gtest.h>

namespace {

TEST(AttributeValues, Colours)
{
    // An eight-digit value keeps its own alpha, so #00000000 is a valid, fully transparent colour
    // and differs from nullopt. The prefix is required, which is why FF34373D alone gives nothing.
    struct Case {
        const wchar_t* text;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {L"#FF34373D", 0xFF34373Du}, {L"#ffefefef", 0xffefefefu}, {L"0xffC70209", 0xffC70209u},
        {L"#102030", 0xff102030u},   // six digits are opaque
        {L"#00000000", 0u},          {L"FF34373D", std::nullopt}, {L"#12345", std::nullopt},
        {L"#GG000000", std::nullopt}, {L"", std::nullopt},          {L"0x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::parse_color(c.text), c.value) << std::wstring(c.text).size();
}

TEST(AttributeValues, MarginsFillMissingValuesWithZero)
{
    struct Case {
        const wchar_t* text;
        std::optional<kit::Margins> value;
    } cases[] = {
        {L"10", kit::Margins{10, 0, 0, 0}},
        {L"10,0,10", kit::Margins{10, 0, 10, 0}},
        {L" 1, 2 ,3,4", kit::Margins{1, 2, 3, 4}},
        {L"-5,0", kit::Margins{-5, 0, 0, 0}},
        {L"1,2,3,4,5", std::nullopt},
        {L"1,,2", std::nullopt},
        {L"a", std::nullopt},
        {L"99999999", std::nullopt},  // beyond any window
    };
    // Missing numbers are filled from the right: "10,0,10" gives left 10, top 0, right 10, bottom
    // 0. An empty place between commas is not a missing number, so "1,,2" is refused.
    for (const Case& c : cases)
        EXPECT_EQ(kit::parse_margins(c.text), c.value);
    EXPECT_EQ(kit::parse_size(L"540,360"), (kit::Size{540, 360}));
    EXPECT_FALSE(kit::parse_size(L"540").has_value());
    EXPECT_EQ(kit::parse_bool(L"TRUE"), true);
    EXPECT_FALSE(kit::parse_bool(L"1").has_value());
    // One more than the largest 32-bit int, so the parser must refuse it and not wrap to a
    // negative number.
    EXPECT_FALSE(kit::parse_int(L"2147483648").has_value());
}

TEST(AttributeValues, ImageReferences)
{
    std::wstring error;
    std::optional<kit::ImageRef> ref = kit::parse_image_ref(L"file='245' restype='GIF' dest='0,3,16,19'", error);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->resource_id(), 245);
    EXPECT_EQ(ref->type, L"GIF");
    EXPECT_EQ(ref->dest, (kit::Rect{0, 3, 16, 19}));
    ref = kit::parse_image_ref(L"res='230' restype='GIF'", error);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->resource_id(), 230);
    // A bare number is the short form of a reference, and its type falls back to PNG.
    ref = kit::parse_image_ref(L"212", error);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->type, L"PNG");
    EXPECT_EQ(ref->resource_id(), 212);
    EXPECT_FALSE(kit::parse_image_ref(L"bg.png", error)->resource_id().has_value());
    // In order: an unclosed quote, a dest with two numbers where four are needed, an unknown key,
    // a type without any image, and blanks only.
    for (const wchar_t* bad : {L"file='1", L"dest='1,2'", L"file='1' colour='red'", L"restype='PNG'", L"  "})
        EXPECT_FALSE(kit::parse_image_ref(bad, error)) << std::wstring(bad).size();
}

TEST(StillGif, FirstFrameWithTransparencyAndInterlacedRows)
{
    // Both row orders must decode to the same picture. An interlaced GIF stores its rows in
    // several passes, so a decoder that ignored this would mix opaque and transparent rows.
    for (bool interlaced : {false, true}) {
        std::vector<std::uint8_t> gif = kittest::half_transparent_gif(6, 16, 0x123456, interlaced, true);
        kit::SurfacePtr frame = kit::decode_gif_first_frame(gif);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(cairo_image_surface_get_height(frame.get()), 16);
        const unsigned char* data = cairo_image_surface_get_data(frame.get());
        int stride = cairo_image_surface_get_stride(frame.get());
        for (int y = 0; y < 16; ++y) {
            // Reads column 3 as one 32-bit pixel of 4 bytes. Rows start stride bytes apart, which
            // may be more than width times 4.
            std::uint32_t p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + 3 * 4);
            EXPECT_EQ(p, y < 8 ? 0xff123456u : 0u) << "row " << y << (interlaced ? " interlaced" : "");
        }
    }
    std::vector<std::uint8_t> gif = kittest::half_transparent_gif(6, 16, 0x123456);
    // Cuts the data at the very start, early on and 5 bytes before the end. A partial frame counts
    // as a failure too.
    for (std::size_t cut : {std::size_t{0}, std::size_t{6}, std::size_t{20}, gif.size() - 5})
        EXPECT_EQ(kit::decode_gif_first_frame(std::span(gif.data(), cut)), nullptr) << cut;
}

TEST(DuiString, FormatAndCompare)
{
    kit::CDuiString s;
    EXPECT_EQ(s.Format(L"%d", 101), 3);
    EXPECT_EQ(s, L"101");
    // The text argument is wide, hence %ls, and %% gives a single percent sign.
    s.Format(L"%ls: %d%%", L"进度", 42);
    EXPECT_EQ(s.str(), L"进度: 42%");
    EXPECT_EQ(kit::CDuiString(L"CloseBtn").CompareNoCase(L"closebtn"), 0);
    EXPECT_NE(kit::CDuiString(L"CloseBtn").Compare(L"closebtn"), 0);
}

} // namespace
