#include "kit/gif_decoder.h"

#include "kit/gif_stream.h"

#include <algorithm>
#include <cstring>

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
      by_delta_(file.frames.size(), false), changes_(file.frames.size()),
      change_known_(file.frames.size(), Change::unknown), stream_(std::make_unique<GifStream>())
{
}

GifDecoder::~GifDecoder() = default;

cairo_surface_t* GifDecoder::picture(std::size_t index)
{
    return picture(index, 0, file_.height);
}

cairo_surface_t* GifDecoder::picture(std::size_t index, int top, int bottom)
{
    if (index >= frames_.size())
        return nullptr;
    decode_up_to(index);
    const GifPicture& frame = frames_[index];
    if (frame.surface)
        return frame.surface.get();
    if (!is_indexed(index))
        return nullptr;
    if (!expanded_) {
        expanded_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, file_.width, file_.height));
        row_frames_.assign(static_cast<std::size_t>(file_.height), kNoFrame);
    }
    top = std::clamp(top, 0, file_.height);
    bottom = std::clamp(bottom, top, file_.height);
    // Rows go forward one run at a time: a run of rows that show the same
    // frame is brought to `index` together.
    for (int y = top; y < bottom;) {
        std::size_t shows = row_frames_[static_cast<std::size_t>(y)];
        int end = y + 1;
        while (end < bottom && row_frames_[static_cast<std::size_t>(end)] == shows)
            ++end;
        if (shows != index && !expand(index, shows, y, end)) {
            std::fill(row_frames_.begin() + y, row_frames_.begin() + end, kNoFrame);
            return nullptr;
        }
        std::fill(row_frames_.begin() + y, row_frames_.begin() + end, index);
        y = end;
    }
    return expanded_.get();
}

// Brings rows [top, bottom) of the expanded picture from frame `shows`
// (kNoFrame when unknown) to frame `index`: forward through the changes
// when they lead there in a few steps, else from the nearest whole frame
// at or before it.
bool GifDecoder::expand(std::size_t index, std::size_t shows, int top, int bottom)
{
    std::size_t key = index;
    while (by_delta_[key])
        --key;  // frame 0 is always whole
    std::size_t n = frames_.size();
    if (shows != kNoFrame) {
        std::size_t ahead = (index + n - shows) % n;
        bool reachable = ahead <= index - key + 2;
        for (std::size_t k = shows, i = 0; reachable && i < ahead; ++i, k = (k + 1) % n)
            reachable = can_step(k);
        if (reachable) {
            for (std::size_t k = shows; k != index; k = (k + 1) % n)
                if (!step(k, top, bottom))
                    return false;
            return true;
        }
    }
    if (!draw_picture(frames_[key], file_.width, file_.height, expanded_.get(), top, bottom))
        return false;
    for (std::size_t k = key; k != index; ++k)
        if (!step(k, top, bottom))
            return false;
    return true;
}

// The expanded picture can go from frame `from` to the next.
bool GifDecoder::can_step(std::size_t from) const
{
    std::size_t next = (from + 1) % frames_.size();
    if (next >= decoded_ || !is_indexed(next))
        return false;
    return change_known_[from] == Change::pixels || !by_delta_[next];
}

// Moves rows [top, bottom) of the expanded picture, which show frame
// `from`, to the next frame.
bool GifDecoder::step(std::size_t from, int top, int bottom)
{
    std::size_t next = (from + 1) % frames_.size();
    if (change_known_[from] == Change::pixels)
        return apply_gif_delta(changes_[from], frames_[next].palette, file_.width, file_.height, expanded_.get(), top,
                               bottom);
    return !by_delta_[next] && draw_picture(frames_[next], file_.width, file_.height, expanded_.get(), top, bottom);
}

// The window is shown the step; the expanded picture is left where it is,
// and its rows are brought forward when a paint asks for them.
bool GifDecoder::write_next(std::size_t from, const LayerCanvas& canvas, Point origin, const Rect& within)
{
    std::size_t n = frames_.size();
    if (from >= n || n < 2)
        return false;
    std::size_t next = (from + 1) % n;
    decode_up_to(std::max(from, next));
    if (change_known_[from] != Change::pixels || !is_indexed(from) || !is_indexed(next) || next >= decoded_)
        return false;
    return write_gif_delta(changes_[from], frames_[next].palette, file_.width, file_.height, canvas, origin, within);
}

bool GifDecoder::next_changes_within(std::size_t from, const Rect& rect)
{
    std::size_t n = frames_.size();
    if (from >= n || n < 2)
        return true;
    decode_up_to(std::max(from, (from + 1) % n));
    if (change_known_[from] != Change::pixels)
        return true;
    return gif_delta_touches(changes_[from], file_.width, file_.height, rect);
}

bool GifDecoder::opaque_colours(std::size_t index, const Rect& rect, std::span<std::uint32_t> out)
{
    if (index >= frames_.size() || rect.empty() || intersect(rect, Rect{0, 0, file_.width, file_.height}) != rect ||
        out.size() != static_cast<std::size_t>(rect.width()) * static_cast<std::size_t>(rect.height()))
        return false;
    decode_up_to(index);
    if (!is_indexed(index))
        return false;
    cairo_surface_t* shown = picture(index, rect.top, rect.bottom);
    if (!shown)
        return false;
    const unsigned char* data = cairo_image_surface_get_data(shown);
    auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(shown));
    std::size_t i = 0;
    for (int y = rect.top; y < rect.bottom; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        for (int x = rect.left; x < rect.right; ++x)
            out[i++] = 0xff000000u | row[x];
    }
    return true;
}

bool GifDecoder::is_opaque(std::size_t index)
{
    if (index >= frames_.size())
        return false;
    decode_up_to(index);
    return is_indexed(index);
}

Rect GifDecoder::change_between(std::size_t from, std::size_t to)
{
    Rect whole{0, 0, file_.width, file_.height};
    std::size_t n = frames_.size();
    if (from >= n || to >= n)
        return whole;
    if (from == to)
        return Rect{};
    decode_up_to(std::max(from, to));
    if ((from + 1) % n == to && change_known_[from] != Change::unknown)
        return changes_[from].bounds;
    return whole;
}

SurfacePtr GifDecoder::copy_picture(std::size_t index)
{
    if (index >= frames_.size())
        return nullptr;
    decode_up_to(index);
    SurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, file_.width, file_.height));
    if (frames_[index].surface)
        return draw_picture(frames_[index], file_.width, file_.height, copy.get()) ? std::move(copy) : nullptr;
    // The expanded picture holds 0xffRRGGBB (0 past a palette), as an
    // ARGB32 copy of the frame would.
    cairo_surface_t* expanded = picture(index);
    if (!expanded || cairo_surface_status(copy.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_flush(copy.get());
    const unsigned char* from = cairo_image_surface_get_data(expanded);
    unsigned char* to = cairo_image_surface_get_data(copy.get());
    auto from_stride = static_cast<std::size_t>(cairo_image_surface_get_stride(expanded));
    auto to_stride = static_cast<std::size_t>(cairo_image_surface_get_stride(copy.get()));
    for (std::size_t y = 0; y < static_cast<std::size_t>(file_.height); ++y)
        std::memcpy(to + y * to_stride, from + y * from_stride, static_cast<std::size_t>(file_.width) * 4);
    cairo_surface_mark_dirty(copy.get());
    return copy;
}

void GifDecoder::decode_up_to(std::size_t index)
{
    if (decoded_ > index)
        return;
    while (decoded_ <= index)
        decode_next();
    if (decoded_ == frames_.size()) {
        close_the_loop();
        last_whole_ = GifPicture{};
        last_whole_index_.reset();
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
        std::vector<std::uint32_t> palette(colours.size());
        std::transform(colours.begin(), colours.end(), palette.begin(), [](std::uint32_t c) { return c & 0xffffffu; });
        out.palette = std::move(palette);
        canvas_shows_ = index;
        keep_compact(index);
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
    keep_compact(index);
}

// Notes how frame `index`, just decoded, differs from the frame before, and
// keeps it as that difference where this is smaller than the whole frame.
void GifDecoder::keep_compact(std::size_t index)
{
    GifPicture& frame = frames_[index];
    if (frame.indexes.empty()) {
        last_whole_index_.reset();
        return;
    }
    if (last_whole_index_ && *last_whole_index_ + 1 == index) {
        GifDelta delta = make_gif_delta(last_whole_.indexes, last_whole_.palette, frame.indexes, frame.palette,
                                        file_.width, file_.height);
        bool smaller = delta.indexes.size() + delta.changed.size() * sizeof(std::uint64_t) < frame.indexes.size();
        if (smaller) {
            changes_[index - 1] = std::move(delta);
            change_known_[index - 1] = Change::pixels;
            last_whole_.indexes = std::move(frame.indexes);
            frame.indexes = {};
            last_whole_.palette = frame.palette;
            by_delta_[index] = true;
            last_whole_index_ = index;
            return;
        }
        changes_[index - 1].bounds = delta.bounds;
        change_known_[index - 1] = Change::bounds;
    }
    last_whole_.indexes = frame.indexes;
    last_whole_.palette = frame.palette;
    last_whole_index_ = index;
}

// The change from the last frame back to the first, once both are decoded.
void GifDecoder::close_the_loop()
{
    std::size_t last = frames_.size() - 1;
    if (last == 0 || last_whole_index_ != last || frames_[0].indexes.empty())
        return;
    GifDelta delta = make_gif_delta(last_whole_.indexes, last_whole_.palette, frames_[0].indexes, frames_[0].palette,
                                    file_.width, file_.height);
    bool smaller = delta.indexes.size() + delta.changed.size() * sizeof(std::uint64_t) < frames_[0].indexes.size();
    if (smaller) {
        changes_[last] = std::move(delta);
        change_known_[last] = Change::pixels;
    } else {
        changes_[last].bounds = delta.bounds;
        change_known_[last] = Change::bounds;
    }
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
        // The frame shown is the last one decoded, kept whole meanwhile.
        if (last_whole_index_ == canvas_shows_)
            canvas_->load(last_whole_);
        canvas_shows_.reset();
    }
}

} // namespace kit
