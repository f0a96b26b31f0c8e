#include "download/body_sink.h"

#include <string_view>

namespace util {

std::string validator_of(const AnswerHeaders& headers)
{
    // A weak tag may not be used in If-Range.
    if (!headers.etag.empty() && headers.etag.rfind("W/", 0) != 0)
        return headers.etag;
    return headers.last_modified;
}

bool continues(const ResumePoint& point, const AnswerHeaders& headers)
{
    if (headers.status != 206 || !headers.content_range)
        return false;
    const ContentRange& range = *headers.content_range;
    if (range.first != point.offset || range.total != point.total || range.last + 1 != point.total)
        return false;
    // A server that ignored If-Range still names what it sent. Strong
    // tags are quoted; a date never is.
    const bool by_tag = !point.validator.empty() && point.validator.front() == '"';
    if (by_tag && !headers.etag.empty() && headers.etag != point.validator)
        return false;
    if (!by_tag && !headers.last_modified.empty() && headers.last_modified != point.validator)
        return false;
    return true;
}

size_t BodySink::take_header(char* data, size_t size, size_t count, void* sink)
{
    const size_t length = size * count;  // libcurl: size is always 1
    static_cast<BodySink*>(sink)->headers_.take_line(std::string_view(data, length));
    return length;
}

size_t BodySink::take_body(char* data, size_t size, size_t count, void* sink)
{
    auto& self = *static_cast<BodySink*>(sink);
    const size_t length = size * count;
    if (!self.decide())
        return 0;  // ends the transfer with a write error before any byte lands
    if (!self.file_ && self.open_)
        self.file_ = self.open_();
    if (!self.file_)
        return 0;
    const size_t written = std::fwrite(data, 1, length, self.file_);
    self.written_ += written;
    return written;
}

bool BodySink::decide()
{
    if (!taken_)
        taken_ = !resume_ || continues(*resume_, headers_);
    return *taken_;
}

bool BodySink::accepted()
{
    return decide();
}

std::optional<ResumePoint> BodySink::next_point() const
{
    if (resume_) {
        if (!taken_)
            return *resume_;  // nothing came: the file is as it was
        if (!*taken_)
            return std::nullopt;
        ResumePoint next = *resume_;
        next.offset += written_;
        if (next.offset >= next.total)
            return std::nullopt;
        return next;
    }
    if (headers_.status != 200 || written_ == 0 || !headers_.content_length)
        return std::nullopt;
    ResumePoint first{written_, *headers_.content_length, validator_of(headers_)};
    if (first.validator.empty() || first.offset >= first.total)
        return std::nullopt;
    return first;
}

} // namespace util
