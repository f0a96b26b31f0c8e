#include "download/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace util {
namespace {

constexpr uint64_t kMaxCapacity = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kGranule = 16;

// Twice the needed length, rounded up to the granule; near the 32-bit limit
// the largest granule multiple that still fits, so a buffer can fill up to
// it rather than fail early. 0 when `needed` cannot be held at all.
uint64_t capacity_for(uint64_t needed)
{
    if (needed > kMaxCapacity)
        return 0;
    uint64_t wanted = 2 * needed;
    wanted = (wanted + kGranule - 1) / kGranule * kGranule;
    if (wanted == 0)
        wanted = kGranule;
    if (wanted > kMaxCapacity)
        wanted = kMaxCapacity / kGranule * kGranule;
    if (wanted < needed)
        wanted = kMaxCapacity;
    return wanted;
}

} // namespace

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , capacity_(std::exchange(other.capacity_, 0))
    , length_(std::exchange(other.length_, 0))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer()
{
    release();
}

void ByteBuffer::release()
{
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    length_ = 0;
}

bool ByteBuffer::grow_for(uint64_t needed)
{
    uint64_t capacity = capacity_for(needed);
    if (capacity == 0)
        return false;
    void* grown = data_ ? std::realloc(data_, capacity) : std::malloc(capacity);
    if (!grown)
        return false;  // realloc leaves the old block in place
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = static_cast<uint32_t>(capacity);
    return true;
}

bool ByteBuffer::append(const void* source, size_t count)
{
    if (!source || count == 0)
        return false;
    uint64_t needed = uint64_t(length_) + count;
    if (count > kMaxCapacity || needed > kMaxCapacity)
        return false;
    if (!data_ || needed > capacity_) {
        if (!grow_for(needed))
            return false;
    }
    std::memcpy(data_ + length_, source, count);
    length_ = static_cast<uint32_t>(needed);
    return true;
}

} // namespace util
