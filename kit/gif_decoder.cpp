#include "kit/gif_decoder.h"

#include "kit/gif_stream.h"

#include <algorithm>

namespace kit {
namespace {

// The order in which an image stores its rows: top to bottom, or when
// interlaced every 8th from 0, every 8th from 4, every 4th from 2, every
// 2nd from 1.
std::vector<int> row_order(int height, bool interlaced)
{
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = starts[pass]; y < height; y += steps[pass])
            order.push_back(y);
    return order;
}

} // namespace

GifDecoder::GifDecoder(std::span<const std::uint8_t> bytes, const GifFile& file)
    : bytes_(bytes), file_(file), frames_(file.frames.size()), whole_(file.frames.size(), false),
      stream_(std::make_unique<GifStream>())
{
}

GifDecoder::~GifDecoder() = default;

cairo_surface_t* GifDecoder::picture(std::size_t index)
{
    if (index >= frames_.size())
        return nullptr;
    decode_up_to(index);
    const GifPicture& frame = frames_[index];
    if (frame.surface)
        return frame.surface.get();
    if (frame.indexes.empty())
        return nullptr;
    if (expanded_frame_ == index)
        return expanded_.get();
    if (!expanded_)
        expanded_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, file_.width, file_.height));
    expanded_frame_.reset();
    if (!draw_picture(frame, file_.width, file_.height, expanded_.get()))
        return nullptr;
    expanded_frame_ = index;
    return expanded_.get();
}

SurfacePtr GifDecoder::copy_picture(std::size_t index)
{
    if (index >= frames_.size())
        return nullptr;
    decode_up_to(index);
    if (frames_[index].empty())
        return nullptr;
    SurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, file_.width, file_.height));
    if (!draw_picture(frames_[index], file_.width, file_.height, copy.get()))
        return nullptr;
    return copy;
}

void GifDecoder::decode_up_to(std::size_t index)
{
    while (decoded_ <= index)
        decode_next();
    if (decoded_ == frames_.size()) {
        stream_->close();
        canvas_.reset();
        canvas_shows_.reset();
        saved_ = {};
    }
}

// Composes the next frame onto the screen and keeps the result. A frame
// that covers the whole screen with colours of its palette only needs no
// screen at all: its own indexes are the picture.
void GifDecoder::decode_next()
{
    std::size_t index = decoded_++;
    const GifFrameRecord& record = file_.frames[index];
    apply_disposal_of_last();
    last_ = index;
    if (record.disposal == GifDisposal::previous) {
        materialise_canvas();
        saved_ = canvas_->pixels();
    }

    std::vector<std::uint8_t> indexes;
    std::vector<int> rows;
    std::vector<std::uint32_t> colours;
    bool whole = read_rows(record, indexes, rows, colours);
    whole_[index] = whole;
    if (!whole)
        stream_->close();  // reopened at the next frame

    bool whole_screen = record.left == 0 && record.top == 0 && record.width == file_.width &&
                        record.height == file_.height;
    if (whole && whole_screen &&
        std::all_of(indexes.begin(), indexes.end(),
                    [&](std::uint8_t i) { return i != record.transparent && i < colours.size(); })) {
        GifPicture& out = frames_[index];
        out.indexes = std::move(indexes);
        out.palette.resize(colours.size());
        std::transform(colours.begin(), colours.end(), out.palette.begin(),
                       [](std::uint32_t c) { return c & 0xffffffu; });
        canvas_shows_ = index;
        return;
    }
    materialise_canvas();
    auto width = static_cast<std::size_t>(record.width);
    for (int y : rows)
        canvas_->put_row(record.top + y, record.left,
                         std::span<const std::uint8_t>(indexes).subspan(static_cast<std::size_t>(y) * width, width),
                         colours, record.transparent);
    if (!canvas_->snapshot(frames_[index]))
        frames_[index] = GifPicture{};
}

// Reads the frame's pixels as palette indexes into `indexes` (the frame's
// own size) and its colours (0xffRRGGBB) into `colours`; `rows` lists the
// rows that were read. False when the pixels break off.
bool GifDecoder::read_rows(const GifFrameRecord& record, std::vector<std::uint8_t>& indexes, std::vector<int>& rows,
                           std::vector<std::uint32_t>& colours)
{
    if (!stream_->is_open() && !stream_->open(bytes_))
        return false;
    GifFileType* gif = stream_->gif();
    stream_->seek(record.offset);
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR || type != IMAGE_DESC_RECORD_TYPE ||
        DGifGetImageDesc(gif) == GIF_ERROR)
        return false;
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width != record.width || desc.Height != record.height)
        return false;
    colours.resize(static_cast<std::size_t>(std::clamp(map->ColorCount, 0, 256)));
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const GifColorType& c = map->Colors[i];
        colours[i] = 0xff000000u | (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
    }
    indexes.resize(static_cast<std::size_t>(record.width) * static_cast<std::size_t>(record.height));
    std::vector<int> order = row_order(record.height, desc.Interlace);
    rows.reserve(order.size());
    for (int y : order) {
        if (DGifGetLine(gif, indexes.data() + static_cast<std::size_t>(y) * record.width, record.width) == GIF_ERROR)
            return false;
        rows.push_back(y);
    }
    return true;
}

// What the frame before asked to leave behind once it has been shown.
void GifDecoder::apply_disposal_of_last()
{
    if (!last_)
        return;
    const GifFrameRecord& last = file_.frames[*last_];
    if (last.disposal == GifDisposal::background) {
        bool whole_screen =
            last.left <= 0 && last.top <= 0 && last.left + last.width >= file_.width && last.top + last.height >= file_.height;
        if (whole_screen) {
            canvas_shows_.reset();
            if (canvas_)
                canvas_->clear(0, 0, file_.width, file_.height);
            return;
        }
        materialise_canvas();
        canvas_->clear(last.left, last.top, last.width, last.height);
    } else if (last.disposal == GifDisposal::previous && !saved_.empty()) {
        canvas_shows_.reset();
        if (!canvas_)
            canvas_ = std::make_unique<GifCanvas>(file_.width, file_.height);
        canvas_->restore(saved_);
    }
}

// Draws the screen where it is still only a reference to a decoded frame.
void GifDecoder::materialise_canvas()
{
    if (!canvas_)
        canvas_ = std::make_unique<GifCanvas>(file_.width, file_.height);
    if (canvas_shows_) {
        canvas_->load(frames_[*canvas_shows_]);
        canvas_shows_.reset();
    }
}

} // namespace kit
