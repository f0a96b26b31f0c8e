#pragma once

#include "download/answer_headers.h"
#include "download/transfer_report.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>

// Where a download's answer goes: its header lines into AnswerHeaders, its
// body into the output file. A transfer that picks up an earlier one takes
// the body only when the answer is exactly the rest of the same whole; it
// decides at the first body byte, before anything is written. A sink made
// without a file asks `open` for one at the first body byte it takes (a
// transfer raced against others opens its file only once it has won).
// Lives on the transferring thread for one transfer; borrows the file and
// the point.
namespace util {

class BodySink {
public:
    BodySink(FILE* file, const ResumePoint* resume) : file_(file), resume_(resume) {}
    // `open` gives the file, or null to refuse the body (the transfer ends
    // with libcurl's write error).
    BodySink(std::function<FILE*()> open, const ResumePoint* resume) : open_(std::move(open)), resume_(resume) {}

    // libcurl's header and write functions; `sink` is the BodySink.
    static size_t take_header(char* data, size_t size, size_t count, void* sink);
    static size_t take_body(char* data, size_t size, size_t count, void* sink);

    // Decides now when no body came (an empty answer). False when a
    // resumed transfer's answer could not be taken.
    bool accepted();
    // True once the answer's body was refused.
    bool refused() const { return taken_ && !*taken_; }

    const AnswerHeaders& headers() const { return headers_; }
    uint64_t bytes_written() const { return written_; }

    // Where a later transfer may pick up once this one ended early with
    // the file closed cleanly; nothing when it may not.
    std::optional<ResumePoint> next_point() const;

private:
    bool decide();

    FILE* file_ = nullptr;
    std::function<FILE*()> open_;
    const ResumePoint* resume_;
    AnswerHeaders headers_;
    std::optional<bool> taken_;
    uint64_t written_ = 0;
};

// The validator a first answer offers for If-Range: its ETag when strong,
// else its Last-Modified; empty when it has neither.
std::string validator_of(const AnswerHeaders& headers);

// Whether `headers` answer the request for the rest of `point` with
// exactly that rest of the same whole.
bool continues(const ResumePoint& point, const AnswerHeaders& headers);

} // namespace util
