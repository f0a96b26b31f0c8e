/*
 * Moves bytes between libcurl and the program's own storage: answers go to a file or a buffer, a
 * POST body comes from the record, and a stop request becomes an abort. Reading and seeking share
 * the record's read_pos, which stays within the body's length. The void pointers are cast
 * unchecked, so each callback must be registered with the data type it expects.
 */
#include "download/transfer_callbacks.h"

#include "download/byte_buffer.h"
#include "download/recv_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stop_token>

namespace util {
namespace {

// Bytes of a chunk, or 0 when size × count does not fit in size_t.
size_t chunk_length(size_t size, size_t count)
{
    size_t length = 0;
    // The builtin reports an overflow, where a plain product would wrap to a small length that
    // looks valid.
    if (__builtin_mul_overflow(size, count, &length))
        return 0;
    return length;
}

} // namespace

size_t write_to_file(char* data, size_t size, size_t count, void* file)
{
    if (!file)
        return 0;
    const size_t length = chunk_length(size, count);
    if (length == 0)
        return 0;
    return std::fwrite(data, 1, length, static_cast<FILE*>(file));
}

size_t write_to_buffer(char* data, size_t size, size_t count, void* buffer)
{
    if (!buffer)
        return 0;
    const size_t length = chunk_length(size, count);
    if (!static_cast<ByteBuffer*>(buffer)->append(data, length))
        return 0;
    return length;
}

size_t read_post_body(char* target, size_t size, size_t count, void* record)
{
    if (!record)
        return 0;
    auto& info = *static_cast<RecvInfo*>(record);
    const size_t body_length = info.post_body.size();
    // This also keeps the unsigned subtraction below from wrapping.
    if (info.read_pos >= body_length)
        return 0;
    // With a 10-byte body, read_pos 8 and room for 4 bytes, min(4, 2) copies 2 and read_pos
    // becomes 10; the next call returns 0, which ends the body.
    const size_t copied = std::min(chunk_length(size, count), body_length - info.read_pos);
    std::memcpy(target, info.post_body.data() + info.read_pos, copied);
    info.read_pos += static_cast<uint32_t>(copied);
    return copied;
}

int seek_post_body(void* record, curl_off_t offset, int origin)
{
    if (!record)
        return CURL_SEEKFUNC_OK;
    auto& info = *static_cast<RecvInfo*>(record);
    const size_t body_length = info.post_body.size();
    // A negative offset would wrap the 32-bit position.
    if (offset < 0 || static_cast<uint64_t>(offset) > body_length)
        return CURL_SEEKFUNC_FAIL;
    switch (origin) {
    case SEEK_SET:
    case SEEK_CUR:
        info.read_pos = static_cast<uint32_t>(offset);
        return CURL_SEEKFUNC_OK;
    case SEEK_END:
        // The offset plays no part here beyond the range check above.
        info.read_pos = static_cast<uint32_t>(body_length);
        return CURL_SEEKFUNC_OK;
    default:
        return CURL_SEEKFUNC_FAIL;
    }
}

int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return stop && static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

} // namespace util
