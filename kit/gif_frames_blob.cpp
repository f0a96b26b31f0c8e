/*
 * Packs the decoded frames of a GIF into one relocatable block of bytes and opens such a block
 * again without decoding or copying its arrays. Writing parses and decodes the GIF, appends
 * palettes, indexes and change masks behind a header and a table of frame entries, and fills those
 * two in last, once the offsets and the total size are known. Reading goes the other way: the
 * header is matched against the GIF, then each entry is checked and its arrays become views into
 * the block. Those views point at the caller's bytes, so the block has to stay in place,
 * unchanged, as long as the frames are used.
 */
#include "kit/gif_frames_blob.h"

#include "kit/gif_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kit {
namespace {

static_assert(std::endian::native == std::endian::little, "the block's words are read in place, little-endian");

// Eight characters fill the array exactly, so there is no terminating zero; it is copied and
// compared by size, not as a string.
constexpr char kMagic[8] = {'G', 'I', 'F', 'F', 'R', 'M', 'S', '\x1a'};
// The mask's 64-bit words need the strictest alignment of the stored arrays. Offsets are relative,
// so the block itself must start on this boundary too, which read_header checks.
constexpr std::size_t kAlignment = 8;

struct BlobHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t frame_count;
    std::int32_t width, height;
    std::uint32_t loop_count;
    std::uint32_t reserved;
    std::uint64_t gif_size;
    std::uint64_t gif_checksum;  // of the first kGifFramesPairedPrefix bytes
    std::uint64_t blob_size;
};
// The fields add up to 56 without padding: 32 bytes up to `reserved`, then three 8-byte values.
// Being a multiple of 8, it also leaves the frame table behind it aligned. Changing a field
// changes the stored format, as the reader copies these bytes straight back.
static_assert(sizeof(BlobHeader) == 56 && std::is_trivially_copyable_v<BlobHeader>);

// Offsets count from the block's start; 0 means none (the header is there).
struct BlobFrame {
    std::int32_t left, top, width, height;
    std::int32_t transparent;
    std::uint32_t delay;
    std::uint8_t disposal;
    std::uint8_t by_change;     // kept as the change from the frame before
    std::uint8_t change_known;  // GifChangeKnown, of the change to the next frame
    std::uint8_t reserved;
    // The reader takes 1 to 256 entries; a frame without a palette is refused.
    std::uint32_t palette_count;
    std::uint64_t gif_offset;  // of the image descriptor in the GIF
    std::uint64_t palette_offset;
    std::uint64_t indexes_offset;  // width x height of the screen, when kept whole
    // Left at zero when the change is unknown.
    std::int32_t change_left, change_top, change_right, change_bottom;
    // The change to the next frame, when its pixels are known: one bit per
    // pixel of the screen (none when nothing changes) and the new indexes.
    std::uint64_t change_mask_offset;
    std::uint64_t change_indexes_offset;
    std::uint64_t change_indexes_count;
};
// The four single bytes and the palette count bring the first part to 32 bytes, so the 64-bit
// offsets fall on multiples of 8 with no hidden padding.
static_assert(sizeof(BlobFrame) == 96 && std::is_trivially_copyable_v<BlobFrame>);

// Ties a block to its GIF at a bounded cost: bytes past the prefix influence the match only
// through the GIF's size, which the header keeps separately.
std::uint64_t prefix_checksum(std::span<const std::uint8_t> gif)
{
    // FNV-1a, 64 bits.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::uint8_t byte : gif.first(std::min(gif.size(), kGifFramesPairedPrefix))) {
        hash ^= byte;
        hash *= 0x100000001b3u;
    }
    return hash;
}

// Rounds up, as make_gif_delta does when it sizes its mask: 100 pixels take 2 words, 128 also take
// 2.
std::size_t mask_words(std::size_t pixels)
{
    return (pixels + 63) / 64;
}

// Appends arrays at aligned offsets.
class BlobWriter {
public:
    explicit BlobWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // Returns where the elements went. The resize may move the buffer, so callers keep this offset
    // and not a pointer.
    template <typename T>
    std::uint64_t put(std::span<const T> elements)
    {
        if (elements.empty())
            return 0;
        pad();
        std::size_t at = out_.size();
        out_.resize(at + elements.size_bytes());
        std::memcpy(out_.data() + at, elements.data(), elements.size_bytes());
        return at;
    }

    // Rounds the size up to the next multiple of 8 with zero bytes: 57 becomes 64, and 64 stays as
    // it is.
    void pad() { out_.resize((out_.size() + kAlignment - 1) / kAlignment * kAlignment, 0); }

private:
    std::vector<std::uint8_t>& out_;
};

// Bounds- and alignment-checked views of the block's arrays.
class BlobReader {
public:
    explicit BlobReader(std::span<const std::uint8_t> blob) : blob_(blob) {}

    // An absent array has one accepted form, count 0 with offset 0; a stray offset is refused.
    template <typename T>
    bool view(std::uint64_t offset, std::uint64_t count, OwnedOrViewed<T>& out) const
    {
        if (count == 0) {
            out = {};
            return offset == 0;
        }
        // The count is tested by division first, so the product cannot overflow and the
        // subtraction cannot wrap. In a block of 200 bytes, 10 words take 80, which leaves 120 as
        // the highest offset.
        if (count > blob_.size() / sizeof(T) || offset > blob_.size() - count * sizeof(T) ||
            offset % alignof(T) != 0)
            return false;
        out = OwnedOrViewed<T>::viewing(
            std::span<const T>(reinterpret_cast<const T*>(blob_.data() + offset), static_cast<std::size_t>(count)));
        return true;
    }

private:
    std::span<const std::uint8_t> blob_;
};

} // namespace

// `out` is cleared at once and filled only at the very end, so a failure leaves it empty.
bool write_gif_frames_blob(std::span<const std::uint8_t> gif, std::vector<std::uint8_t>& out)
{
    out.clear();
    GifFile file;
    if (!read_gif(gif, file))
        return false;
    GifFrames frames;
    {
        // The inner scope destroys the decoder before the block is assembled. `frames` is still
        // read afterwards, so it must not depend on the decoder's lifetime.
        GifDecoder decoder(gif, file);
        if (!decoder.export_frames(frames))
            return false;
    }
    std::size_t count = file.frames.size();
    std::vector<BlobFrame> entries(count);
    // Reserves the header and the table, so that arrays are appended behind them: with 3 frames
    // they start at 56 + 3 * 96 = 344.
    std::vector<std::uint8_t> blob(sizeof(BlobHeader) + count * sizeof(BlobFrame), 0);
    BlobWriter writer(blob);
    for (std::size_t i = 0; i < count; ++i) {
        const GifFrameRecord& record = file.frames[i];
        const GifPicture& picture = frames.pictures[i];
        const GifDelta& change = frames.changes[i];
        BlobFrame& entry = entries[i];
        // Zero is meaningful in what stays unset below: read_frames refuses an entry with an
        // offset for an array its flags say is absent.
        entry = BlobFrame{};
        entry.left = record.left;
        entry.top = record.top;
        entry.width = record.width;
        entry.height = record.height;
        entry.transparent = record.transparent;
        entry.delay = file.delays[i];
        entry.disposal = static_cast<std::uint8_t>(record.disposal);
        entry.by_change = frames.by_change[i] ? 1 : 0;
        entry.change_known = static_cast<std::uint8_t>(frames.known[i]);
        entry.gif_offset = record.offset;
        entry.palette_count = static_cast<std::uint32_t>(picture.palette.size());
        entry.palette_offset = writer.put(std::span<const std::uint32_t>(picture.palette));
        // A frame kept by change stores no indexes of its own; they follow from the frame before
        // and that frame's change.
        if (!frames.by_change[i])
            entry.indexes_offset = writer.put(std::span<const std::uint8_t>(picture.indexes));
        if (frames.known[i] != GifChangeKnown::unknown) {
            entry.change_left = change.bounds.left;
            entry.change_top = change.bounds.top;
            entry.change_right = change.bounds.right;
            entry.change_bottom = change.bounds.bottom;
        }
        // When nothing changes, the delta's mask and indexes are both empty, so both offsets
        // become 0, as read_change expects for a count of 0.
        if (frames.known[i] == GifChangeKnown::pixels) {
            entry.change_mask_offset = writer.put(std::span<const std::uint64_t>(change.changed));
            entry.change_indexes_offset = writer.put(std::span<const std::uint8_t>(change.indexes));
            entry.change_indexes_count = change.indexes.size();
        }
    }
    // Has to come before the size is recorded, since read_header compares blob_size with the whole
    // block.
    writer.pad();
    BlobHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kGifFramesBlobVersion;
    header.frame_count = static_cast<std::uint32_t>(count);
    header.width = file.width;
    header.height = file.height;
    header.loop_count = file.loop_count;
    header.gif_size = gif.size();
    header.gif_checksum = prefix_checksum(gif);
    header.blob_size = blob.size();
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, entries.data(), count * sizeof(BlobFrame));
    out = std::move(blob);
    return true;
}

namespace {

bool read_header(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> gif, BlobHeader& header)
{
    // The size is tested before the header is copied out of the block.
    if (blob.size() < sizeof header || reinterpret_cast<std::uintptr_t>(blob.data()) % kAlignment != 0)
        return false;
    std::memcpy(&header, blob.data(), sizeof header);
    // The checksum comes last, so a block that already differs in version or size is refused
    // without a pass over the GIF's prefix.
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kGifFramesBlobVersion ||
        header.blob_size != blob.size() || header.gif_size != gif.size() ||
        header.gif_checksum != prefix_checksum(gif))
        return false;
    // The sides are bounded before they are multiplied below, which keeps the products within 64
    // bits.
    if (header.width <= 0 || header.height <= 0 || header.width > kGifMaxSide || header.height > kGifMaxSide ||
        header.frame_count == 0 || header.frame_count > kGifMaxFrames ||
        header.loop_count > std::numeric_limits<std::uint16_t>::max())
        return false;
    // Four bytes a pixel, the same charge kGifMaxDecodedBytes is defined by. A 540 x 360 screen
    // costs 777,600 bytes a frame, so 129 frames fit in the 96 MiB and 130 do not.
    std::size_t frame_bytes = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height) * 4;
    return header.frame_count * frame_bytes <= kGifMaxDecodedBytes &&
           (blob.size() - sizeof header) / sizeof(BlobFrame) >= header.frame_count;
}

bool read_record(const BlobFrame& entry, std::size_t gif_size, GifFile& file)
{
    // Disposal is held to 0 to 3 because it is cast to the enum below, and -1 stands for no
    // transparent index.
    if (entry.width <= 0 || entry.height <= 0 || entry.disposal > 3 || entry.transparent < -1 ||
        entry.transparent > 255 || entry.gif_offset >= gif_size ||
        entry.delay > std::numeric_limits<std::uint16_t>::max())
        return false;
    // Record and delay are appended together, so the two vectors keep the same length and order.
    file.frames.push_back(GifFrameRecord{entry.left, entry.top, entry.width, entry.height,
                                         static_cast<GifDisposal>(entry.disposal), entry.transparent,
                                         static_cast<std::size_t>(entry.gif_offset)});
    file.delays.push_back(entry.delay);
    return true;
}

// The change's rectangle lies on the screen, and is Rect{} when empty.
bool read_bounds(const BlobFrame& entry, int width, int height, Rect& bounds)
{
    bounds = Rect{entry.change_left, entry.change_top, entry.change_right, entry.change_bottom};
    if (bounds.empty())
        return bounds == Rect{};
    // Right and bottom are exclusive, so they may equal the screen's width and height.
    return bounds.left >= 0 && bounds.top >= 0 && bounds.right <= width && bounds.bottom <= height;
}

bool read_change(const BlobReader& reader, const BlobFrame& entry, std::size_t pixels, GifDelta& change)
{
    if (entry.change_indexes_count > pixels)
        return false;
    // No indexes means no mask either; otherwise the mask must cover the whole screen, however few
    // pixels change.
    std::size_t words = entry.change_indexes_count == 0 ? 0 : mask_words(pixels);
    if (!reader.view(entry.change_mask_offset, words, change.changed) ||
        !reader.view(entry.change_indexes_offset, entry.change_indexes_count, change.indexes))
        return false;
    // No bit may name a pixel past the screen.
    std::size_t tail = pixels % 64;
    // With 100 pixels the tail is 36, so bits 36 to 63 of the second word must be clear. A tail of
    // 0 means the last word is fully used and has nothing to check.
    return words == 0 || tail == 0 || (change.changed[words - 1] >> tail) == 0;
}

// Entries are read in order, because a frame kept by change is checked against the `known` value
// of the one before it.
bool read_frames(std::span<const std::uint8_t> blob, const BlobHeader& header, std::size_t gif_size, GifFile& file,
                 GifFrames& frames)
{
    BlobReader reader(blob);
    std::size_t count = header.frame_count;
    std::size_t pixels = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height);
    file.width = header.width;
    file.height = header.height;
    file.loop_count = static_cast<std::uint16_t>(header.loop_count);
    frames.pictures.resize(count);
    frames.by_change.resize(count);
    frames.changes.resize(count);
    frames.known.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        BlobFrame entry;
        std::memcpy(&entry, blob.data() + sizeof header + i * sizeof entry, sizeof entry);
        // Both flags are range-checked here, before they are turned into a bool and an enum value.
        if (!read_record(entry, gif_size, file) || entry.by_change > 1 || entry.change_known > 2 ||
            entry.palette_count == 0 || entry.palette_count > 256)
            return false;
        GifPicture& picture = frames.pictures[i];
        if (!reader.view(entry.palette_offset, entry.palette_count, picture.palette))
            return false;
        bool by_change = entry.by_change == 1;
        frames.by_change[i] = by_change;
        // A frame kept as a change follows one whose change to it is known.
        if (by_change ? i == 0 || frames.known[i - 1] != GifChangeKnown::pixels || entry.indexes_offset != 0
                      : !reader.view(entry.indexes_offset, pixels, picture.indexes))
            return false;
        auto known = static_cast<GifChangeKnown>(entry.change_known);
        frames.known[i] = known;
        GifDelta& change = frames.changes[i];
        // The stored rectangle is ignored in this case and the change keeps its default bounds.
        if (known == GifChangeKnown::unknown) {
            if (entry.change_mask_offset != 0 || entry.change_indexes_offset != 0 || entry.change_indexes_count != 0)
                return false;
            continue;
        }
        if (!read_bounds(entry, header.width, header.height, change.bounds))
            return false;
        // With only the rectangle known, the entry must not refer to a mask or indexes.
        if (known == GifChangeKnown::pixels ? !read_change(reader, entry, pixels, change)
                                            : entry.change_mask_offset != 0 || entry.change_indexes_offset != 0 ||
                                                  entry.change_indexes_count != 0)
            return false;
    }
    return true;
}

} // namespace

bool read_gif_frames_blob(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> gif, GifFile& file,
                          GifFrames& frames)
{
    file = GifFile{};
    frames = GifFrames{};
    BlobHeader header;
    if (!read_header(blob, gif, header))
        return false;
    // Reading fills local objects first, so a block that fails halfway leaves the caller's `file`
    // and `frames` empty and not partly filled.
    GifFile read_file;
    GifFrames read;
    if (!read_frames(blob, header, gif.size(), read_file, read))
        return false;
    file = std::move(read_file);
    frames = std::move(read);
    return true;
}

} // namespace kit
