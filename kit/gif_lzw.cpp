#include "kit/gif_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace kit {
namespace {

constexpr int kMaxCodeBits = 12;
constexpr int kMaxCodes = 1 << kMaxCodeBits;

// Codes packed least significant bit first into sub-blocks, each led by
// its length.
class CodeReader {
public:
    explicit CodeReader(std::span<const std::uint8_t> blocks) : p_(blocks.data()), end_(blocks.data() + blocks.size()) {}

    // False when the data ends before `width` more bits.
    bool read(int width, int& code)
    {
        while (count_ < width) {
            if (block_left_ == 0) {
                if (p_ == end_ || *p_ == 0)
                    return false;
                block_left_ = *p_++;
            }
            if (p_ == end_)
                return false;
            bits_ |= std::uint32_t{*p_++} << count_;
            count_ += 8;
            --block_left_;
        }
        code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        count_ -= width;
        return true;
    }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    unsigned block_left_ = 0;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

// The string table. Every string but a single index has been written to
// the output before, so a code is where in the output its string starts,
// and how long it is: showing it again is a copy from there.
struct Table {
    std::array<std::uint32_t, kMaxCodes> at;
    std::array<std::uint16_t, kMaxCodes> length;
};

} // namespace

std::size_t decode_gif_lzw(std::span<const std::uint8_t> data, std::span<std::uint8_t> out)
{
    // Output positions are kept in 32 bits.
    if (data.empty() || out.empty() || out.size() > 0xffffffffu)
        return 0;
    int min_bits = data[0];
    if (min_bits < 1 || min_bits > 8)
        return 0;
    const int clear = 1 << min_bits;
    const int end = clear + 1;
    auto table = std::make_unique_for_overwrite<Table>();

    auto length_of = [&](int c) -> std::size_t {
        return c < clear ? 1 : table->length[static_cast<std::size_t>(c)];
    };

    CodeReader reader(data.subspan(1));
    std::uint8_t* const begin = out.data();
    const std::size_t size = out.size();
    std::size_t pos = 0;
    // Copies `length` indexes from `from`, earlier in the output, to pos;
    // only what fits. Strings are mostly short: eight bytes at a time when
    // the source ends before pos and the room allows (what lies past the
    // string is written over by the next ones).
    auto copy_back = [&](std::size_t from, std::size_t length) {
        std::size_t n = std::min(length, size - pos);
        std::uint8_t* to = begin + pos;
        const std::uint8_t* src = begin + from;
        if (from + 8 <= pos && pos + n + 8 <= size) {
            for (std::size_t i = 0; i < n; i += 8) {
                if (from + i + 8 > pos) {
                    for (std::size_t j = i; j < n; ++j)
                        to[j] = src[j];
                    break;
                }
                std::memcpy(to + i, src + i, 8);
            }
            return n;
        }
        for (std::size_t i = 0; i < n; ++i)
            to[i] = src[i];
        return n;
    };
    int width = min_bits + 1;
    int next = clear + 2;
    int prev = -1;
    std::size_t prev_at = 0;  // where the previous code's string was written
    int code = 0;
    while (pos < size && reader.read(width, code)) {
        if (code == clear) {
            width = min_bits + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end)
            break;
        std::size_t here = pos;
        if (code < clear) {
            begin[pos++] = static_cast<std::uint8_t>(code);
        } else if (code < next && prev >= 0) {
            auto c = static_cast<std::size_t>(code);
            pos += copy_back(table->at[c], table->length[c]);
        } else if (code == next && prev >= 0 && next < kMaxCodes) {
            // The code being defined: the previous string and its own first
            // index, which is where the copy reads what it has just written.
            pos += copy_back(prev_at, length_of(prev) + 1);
        } else {
            break;
        }
        if (prev >= 0 && next < kMaxCodes) {
            // The previous string and the first index of this one, which
            // follows it in the output.
            auto n = static_cast<std::size_t>(next);
            table->at[n] = static_cast<std::uint32_t>(prev_at);
            table->length[n] = static_cast<std::uint16_t>(length_of(prev) + 1);
            ++next;
            if (next == (1 << width) && width < kMaxCodeBits)
                ++width;
        }
        prev = code;
        prev_at = here;
    }
    return pos;
}

} // namespace kit
