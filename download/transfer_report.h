#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

namespace util {

// Where a download that ended early may pick up: the bytes of the file it
// keeps and what the first answer said about the whole.
struct ResumePoint {
    uint64_t offset = 0;    // bytes in the file, all written by the tool
    uint64_t total = 0;     // the whole length the first answer named
    std::string validator;  // that answer's strong ETag, else its Last-Modified
};

// What one transfer did, for the caller's decisions and its log.
struct TransferReport {
    CURLcode result = CURLE_OK;
    long http_status = 0;         // of the last answer; 0 when none came
    uint64_t bytes_received = 0;  // body bytes this transfer put in the file
    // The transfer asked for the rest of a file, and what came cannot be
    // appended to it (another answer than the range asked for, or the file
    // is not as the tool left it): nothing was written, the caller starts
    // from zero.
    bool start_over = false;
    // Where a later transfer may pick up; only when this one ended early
    // with a usable part in the file.
    std::optional<ResumePoint> next;
};

} // namespace util
