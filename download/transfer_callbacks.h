#pragma once

#include <curl/curl.h>

#include <cstddef>

// The callbacks the transfers hand to libcurl. libcurl calls them on the
// thread that runs the transfer, with its usual arguments.
namespace util {

// Write function of a download; `file` is the output FILE*. Returns the
// bytes actually written, so a short write (a full disk) ends the transfer
// with libcurl's write error. 0 without a file.
size_t write_to_file(char* data, size_t size, size_t count, void* file);

// Write function of a request; `buffer` is the record's ByteBuffer. Returns
// the chunk's length when it was kept, 0 (ending the transfer) when the
// buffer could not take it or there is no buffer.
size_t write_to_buffer(char* data, size_t size, size_t count, void* buffer);

// Read function of a POST; `record` is the RecvInfo. Hands out the next
// bytes of post_body from read_pos; 0 at the end or without a record.
size_t read_post_body(char* target, size_t size, size_t count, void* record);

// Seek function of a POST; `record` is the RecvInfo. SEEK_SET and SEEK_CUR
// both move read_pos to `offset` (libcurl only rewinds with SEEK_SET);
// SEEK_END moves it to the end. An offset outside the body, or any other
// origin, fails. Without a record nothing moves and the seek succeeds.
int seek_post_body(void* record, curl_off_t offset, int origin);

// Progress function that ends the transfer once a stop is requested;
// `stop` is a std::stop_token. libcurl calls it about once a second even
// while nothing arrives, so a stalled transfer ends within that time.
int abort_when_stopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

} // namespace util
