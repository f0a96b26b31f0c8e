#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The health listener's HTTP: what a request asks, and the answer's bytes.
// Pure: safe to feed any bytes.
namespace relays {

// A request is its head (request line and header lines), at most this
// long; its end is a blank line.
constexpr size_t kMostHealthRequestBytes = 2048;

struct HealthRequest {
    enum class Status {
        incomplete,  // no blank line yet, and room for one
        health,      // GET or HEAD of /health
        not_found,   // another path
        bad_method,  // another method
        malformed,   // not an HTTP/1.x request line
        too_large,   // no blank line within kMostHealthRequestBytes
    };
    Status status = Status::incomplete;
    bool head = false;  // HEAD: the answer has no body
};

HealthRequest read_health_request(std::string_view bytes);

// A whole answer that closes the connection: status line, Content-Type,
// Content-Length, Connection: close, and `body` unless `head`.
std::string health_response(int code, std::string_view body, bool head = false);

// The answer to `request` (one that is not incomplete) given whether the
// server is healthy and what to say.
std::string answer_health_request(const HealthRequest& request, bool healthy, std::string_view state);

} // namespace relays
