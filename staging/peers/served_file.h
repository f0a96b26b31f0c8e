#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The /files/ route of the test HTTP server: a file of the served folder,
// with the validators and ranges a download that resumes relies on, and
// marker files beside it that make the answer misbehave on purpose:
//
//   <name>.close        the connection closes without an answer
//   <name>.stall        10 bytes of an answer, then nothing
//   <name>.cut          "<bytes> <count>": the next <count> answers ("*":
//                       every answer) close the connection after <bytes>
//                       bytes of their body
//   <name>.pause        "<bytes> [<seconds>]": a whole answer (not a range)
//                       stops after <bytes> bytes of its body and sends
//                       nothing more for <seconds> (30 unless given), then
//                       closes, as a route that hangs mid-transfer
//   <name>.slow         "<bytes per second>": every answer's body goes at
//                       about that rate, as a slow route's
//   <name>.novalidator  no ETag and no Last-Modified
//   <name>.lastmodified Last-Modified only (no ETag)
//   <name>.norange      Range is ignored: always 200 with the whole file
//   <name>.ignoreifrange  a range is served whatever If-Range says
//   <name>.badrange     "start": the range served starts one byte later
//                       than asked; "total": Content-Range names a total one
//                       byte larger
//
// The ETag is a hash of the contents, so a changed file has another one.
namespace testserver {

struct FileRequest {
    std::string name;                     // file name under the folder
    std::optional<std::string> range;     // the Range header
    std::optional<std::string> if_range;  // the If-Range header
};

// What was answered, for the server's log of sent bytes.
struct FileAnswer {
    int status = 0;
    std::optional<uint64_t> range_start;
    uint64_t body_bytes_sent = 0;
};

// Writes everything or reports false (the connection is gone).
using Writer = std::function<bool(const char* data, size_t size)>;

// Nothing when the file does not exist (the caller answers 404). Otherwise
// whether the connection may stay open, with what was sent in `answer`.
std::optional<bool> serve_file(const std::string& root, const FileRequest& request, const Writer& write,
                               FileAnswer& answer);

} // namespace testserver
