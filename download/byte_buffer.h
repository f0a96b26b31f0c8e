#pragma once

#include <cstddef>
#include <cstdint>

namespace util {

// A growable block of bytes held with malloc/realloc and freed with free,
// as the request record's response body. Capacity and length are 32-bit:
// a buffer refuses to grow past 4 GiB instead of wrapping.
//
// Used by one thread at a time; the buffer owns its memory.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer();

    // Copies `count` bytes from `source` after the used part, growing the
    // memory to twice the needed length (a multiple of 16) when it is too
    // small. False, and the buffer unchanged, when `source` is null, `count`
    // is 0 or the memory cannot grow.
    bool append(const void* source, size_t count);

    const uint8_t* data() const { return data_; }
    uint32_t size() const { return length_; }
    uint32_t capacity() const { return capacity_; }

private:
    bool grow_for(uint64_t needed);
    void release();

    uint8_t* data_ = nullptr;  // null while nothing is held
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
};

} // namespace util
