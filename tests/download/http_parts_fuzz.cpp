// Fuzzes the input-handling pieces of the transfer client against simple
// models: URL preparation, the response buffer fed in arbitrary chunks, and
// the POST body callbacks driven by arbitrary reads and seeks, and the
// answer headers a resumed download decides by.
#include "download/answer_headers.h"
#include "download/body_sink.h"
#include "download/byte_buffer.h"
#include "download/recv_info.h"
#include "download/transfer_callbacks.h"
#include "download/url_encode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Aborts in every build type, unlike assert, which NDEBUG removes; the fuzzer sees the abort as a
// crash and keeps the input.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

void fuzz_url_encode(const uint8_t* data, size_t size)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const util::Utf8String input(reinterpret_cast<const char*>(data), size);
    const util::Utf8String encoded = util::url_encode(input);
    // Walk both: each byte is either itself or its three-character escape,
    // and no byte that needs escaping survives.
    size_t out = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = data[i];
        // Byte 0xC3 must come out as %C3: its high half 12 picks C from kHex and its low half 3
        // picks 3. A percent sign is below 0x80 and so must pass through as it is.
        if (byte >= 0x80 || byte == ' ') {
            check(out + 3 <= encoded.size());
            check(encoded[out] == '%' && encoded[out + 1] == kHex[byte >> 4] && encoded[out + 2] == kHex[byte & 15]);
            out += 3;
        } else {
            check(out < encoded.size() && static_cast<uint8_t>(encoded[out]) == byte);
            ++out;
        }
    }
    // Without this, extra bytes after the last expected one would go unnoticed.
    check(out == encoded.size());
}

void fuzz_buffer(const uint8_t* data, size_t size)
{
    util::ByteBuffer buffer;
    std::string model;
    size_t at = 0;
    while (at < size) {
        // One input byte gives the chunk length, cut to what follows it. With size 5, at 0 and a
        // first byte of 70, 70 % 64 is 6 but only 4 bytes remain, so the chunk is 4. The loop
        // condition keeps the subtraction from going below zero.
        const size_t chunk = std::min<size_t>(data[at] % 64, size - at - 1);
        ++at;
        char* source = const_cast<char*>(reinterpret_cast<const char*>(data + at));
        const size_t taken = util::write_to_buffer(source, 1, chunk, &buffer);
        check(taken == chunk);
        model.append(source, chunk);
        at += chunk;
        check(buffer.size() == model.size() && buffer.capacity() >= buffer.size());
        check(buffer.capacity() % 16 == 0);
    }
    // The empty case is tested first because a buffer that never took a byte has a null data
    // pointer.
    check(model.empty() || std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()) == model);
}

void fuzz_post_body(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    // The first byte sets the body length, 0 to 31, so an empty body is covered too. The rest is
    // read in pairs of operation and value, and an odd byte at the end is left unused.
    const size_t body_length = data[0] % 32;
    util::RecvInfo record;
    record.post_body = util::Utf8String(body_length, 'b');
    for (size_t i = 0; i < body_length; ++i)
        record.post_body[i] = static_cast<char>('a' + i % 26);
    size_t model_pos = 0;
    for (size_t at = 1; at + 1 < size; at += 2) {
        const uint8_t op = data[at];
        const uint8_t value = data[at + 1];
        if (op % 2 == 0) {
            char target[64];
            const size_t wanted = value % 64;
            const size_t got = util::read_post_body(target, 1, wanted, &record);
            // A read gives the smaller of what was asked and what is left. With a body of 10 at
            // position 8, asking for 5 gives 2, and at the end it gives 0.
            const size_t expected = model_pos >= body_length ? 0 : std::min(wanted, body_length - model_pos);
            check(got == expected);
            check(std::string(target, got) == std::string(util::bytes_of(record.post_body)).substr(std::min(model_pos, body_length), got));
            model_pos += got;
        } else {
            // Odd operations give origins 0 to 3, and 3 is one past SEEK_END, so unknown origins
            // are tried as well. The signed cast below turns value 0xFF into -1, which lets
            // offsets fall on both sides of the body.
            const int origin = (op / 2) % 4;
            const curl_off_t offset = static_cast<int8_t>(value);
            const int result = util::seek_post_body(&record, offset, origin);
            const bool accepted = offset >= 0 && static_cast<size_t>(offset) <= body_length && origin <= SEEK_END;
            check(result == (accepted ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL));
            // A refused seek must leave the position alone. SEEK_CUR is modelled like SEEK_SET,
            // with the offset counted from the start, and SEEK_END goes to the end whatever the
            // offset.
            if (accepted)
                model_pos = origin == SEEK_END ? body_length : static_cast<size_t>(offset);
        }
        check(record.read_pos == model_pos);
    }
}

} // namespace

// Header lines as libcurl hands them over: whatever the bytes, a range is
// forward and inside its total, and only the exact rest of the same whole
// is ever taken for appending.
void fuzz_answer_headers(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    util::AnswerHeaders headers;
    for (size_t start = 0; start < text.size();) {
        // Each line keeps its newline, and a last line without one runs to the end of the text.
        // End is therefore past start every time, and the loop finishes.
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        headers.take_line(std::string_view(text).substr(start, end - start));
        start = end;
    }
    if (headers.content_range) {
        check(headers.content_range->first <= headers.content_range->last);
        check(!headers.content_range->total || *headers.content_range->total > headers.content_range->last);
    }
    // The total is above the offset for every size, even 0, which gives offset 0 of 1; size 3
    // gives 3 of 7. Taking over the parsed tag lets inputs with a tag reach the accepting branch.
    const util::ResumePoint point{size, size * 2 + 1, headers.etag.empty() ? "\"t\"" : headers.etag};
    if (util::continues(point, headers)) {
        check(headers.status == 206 && headers.content_range);
        check(headers.content_range->first == point.offset && headers.content_range->total == point.total);
        // The last byte is inclusive, so a range that reaches the end of a whole of 7 has 6 as its
        // last.
        check(headers.content_range->last + 1 == point.total);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_answer_headers(data, size);
    fuzz_url_encode(data, size);
    fuzz_buffer(data, size);
    fuzz_post_body(data, size);
    return 0;
}
