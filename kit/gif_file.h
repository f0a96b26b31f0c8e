#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The structure of a GIF, read without decoding a pixel: the logical
// screen, where each frame lies and how it is shown, the delays and the
// loop count. Reading it costs a pass over the bytes; the pixels are the
// business of GifDecoder, frame by frame, when they are wanted.
//
// Input is untrusted: sizes, frame counts and the decoding work a file may
// ask for are bounded by the limits below, checked here, before anything is
// decoded. Any thread.
namespace kit {

// Limits that keep hostile input from taking unbounded memory or time.
inline constexpr int kGifMaxSide = 4096;
inline constexpr std::size_t kGifMaxFrames = 1000;
// Charged as if every frame were kept as a full ARGB picture.
inline constexpr std::size_t kGifMaxDecodedBytes = std::size_t{96} << 20;
inline constexpr std::uint64_t kGifMaxPixelsRead = std::uint64_t{64} << 20;

// Disposal of a frame once it has been shown (the GIF's numbering).
enum class GifDisposal : std::uint8_t { unspecified = 0, keep = 1, background = 2, previous = 3 };

struct GifFrameRecord {
    int left = 0, top = 0, width = 0, height = 0;
    GifDisposal disposal = GifDisposal::unspecified;
    int transparent = -1;  // palette index shown as transparent, or -1
    std::size_t offset = 0;  // where its image descriptor starts in the bytes
};

struct GifFile {
    int width = 0;
    int height = 0;
    std::vector<GifFrameRecord> frames;
    // Delay of each frame in hundredths of a second; 0 where the file gives
    // none.
    std::vector<std::uint32_t> delays;
    // From the NETSCAPE2.0 block; 0 (endless) when the file has none.
    std::uint16_t loop_count = 0;
};

enum class GifExtent { all_frames, first_frame };

// True with `out` filled when the bytes hold at least one frame, are whole
// up to the trailer (or, for first_frame, up to the first frame's
// descriptor) and stay within the limits; false with `out` empty otherwise.
bool read_gif(std::span<const std::uint8_t> bytes, GifFile& out, GifExtent extent = GifExtent::all_frames);

} // namespace kit
