#include "kit/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kit {
namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kTableSize = 1 << kMaxCodeBits;

// The data sub-blocks joined into one run of bytes, so that codes can be
// read across block boundaries without looking at them.
std::vector<std::uint8_t> join_blocks(std::span<const std::uint8_t> blocks)
{
    std::vector<std::uint8_t> joined;
    joined.reserve(blocks.size());
    std::size_t at = 0;
    while (at < blocks.size()) {
        std::size_t length = blocks[at++];
        if (length == 0)
            break;
        length = std::min(length, blocks.size() - at);
        joined.insert(joined.end(), blocks.begin() + static_cast<std::ptrdiff_t>(at),
                      blocks.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return joined;
}

// Codes of a given width, least significant bit first.
class CodeReader {
public:
    explicit CodeReader(std::span<const std::uint8_t> bytes) : next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    // False when the data ends before a whole code.
    bool read(int width, unsigned& code)
    {
        while (held_ < width) {
            if (next_ == end_)
                return false;
            bits_ |= std::uint64_t{*next_++} << held_;
            held_ += 8;
        }
        code = static_cast<unsigned>(bits_ & ((std::uint64_t{1} << width) - 1));
        bits_ >>= width;
        held_ -= width;
        return true;
    }

private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint64_t bits_ = 0;
    int held_ = 0;
};

// Copies `count` bytes from `from` to `to`, an earlier place of the same
// buffer that ends at or before `to`. Eight bytes at a time when `room`
// (the bytes writable at `to`) allows: what is copied past `count` is
// overwritten by the strings that follow or lies past the end.
void copy_string(std::uint8_t* to, const std::uint8_t* from, std::size_t count, std::size_t room)
{
    if (count + 8 <= room) {
        for (std::size_t i = 0; i < count; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, from + i, 8);
            std::memcpy(to + i, &word, 8);
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        to[i] = from[i];
}

} // namespace

std::size_t decompress_gif_pixels(std::span<const std::uint8_t> data, std::span<std::uint8_t> out)
{
    if (data.empty() || out.empty())
        return 0;
    const int min_bits = data[0];
    if (min_bits < 1 || min_bits > 8)
        return 0;
    std::vector<std::uint8_t> joined = join_blocks(data.subspan(1));
    CodeReader codes(joined);

    const unsigned clear = 1u << min_bits, end = clear + 1;
    // Each code past the end code stands for out[start, start + length):
    // the string of the code before it and the first index of the next.
    std::vector<std::uint32_t> start(kTableSize);
    std::vector<std::uint32_t> length(kTableSize);
    int width = min_bits + 1;
    unsigned next_code = clear + 2;
    bool have_previous = false;
    std::size_t previous_at = 0, previous_length = 0;

    std::uint8_t* o = out.data();
    const std::size_t total = out.size();
    std::size_t at = 0;
    unsigned code = 0;
    while (at < total && codes.read(width, code)) {
        if (code == clear) {
            width = min_bits + 1;
            next_code = clear + 2;
            have_previous = false;
            continue;
        }
        if (code == end)
            break;
        std::size_t room = total - at;
        std::size_t string_length;
        if (code < clear) {
            o[at] = static_cast<std::uint8_t>(code);
            string_length = 1;
        } else if (code < next_code) {
            string_length = length[code];
            copy_string(o + at, o + start[code], std::min<std::size_t>(string_length, room), room);
        } else if (code == next_code && have_previous) {
            // The string being defined: the previous one and its own first
            // index.
            string_length = previous_length + 1;
            copy_string(o + at, o + previous_at, std::min(previous_length, room), room);
            if (string_length <= room)
                o[at + previous_length] = o[previous_at];
        } else {
            break;
        }
        if (have_previous && next_code < kTableSize) {
            start[next_code] = static_cast<std::uint32_t>(previous_at);
            length[next_code] = static_cast<std::uint32_t>(previous_length + 1);
            ++next_code;
            if (next_code == (1u << width) && width < kMaxCodeBits)
                ++width;
        }
        have_previous = true;
        previous_at = at;
        previous_length = string_length;
        at += std::min(string_length, room);
    }
    return at;
}

} // namespace kit
