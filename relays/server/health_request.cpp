/*
 * Turns the bytes a health client has sent into a verdict, and a verdict into a whole HTTP answer.
 * read_health_request() starts from the front at each call, so it can be asked again with more
 * bytes while the status is incomplete; answer_health_request() then picks the code and body, and
 * health_response() lays out the bytes. Nothing is kept between calls.
 */
#include "relays/server/health_request.h"

#include <algorithm>

namespace relays {
namespace {

const char* reason_phrase(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Service Unavailable";
    }
}

} // namespace

HealthRequest read_health_request(std::string_view bytes)
{
    HealthRequest request;
    size_t end = bytes.find("\r\n\r\n");
    size_t lone = bytes.find("\n\n");  // tolerated, as most servers do
    if (end == std::string_view::npos && lone == std::string_view::npos) {
        if (bytes.size() >= kMostHealthRequestBytes)
            request.status = HealthRequest::Status::too_large;
        return request;
    }
    // npos is the largest size_t, so min() picks the blank line that was found, or the earlier of
    // two. With "\r\n\r\n" at 2044 the head ends at 2048 bytes and passes; at 2045 it is too
    // large.
    if (std::min(end, lone) + 4 > kMostHealthRequestBytes) {
        request.status = HealthRequest::Status::too_large;
        return request;
    }
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    size_t first = line.find(' ');
    // Exactly two spaces are required. "GET /health HTTP/1.1" has them at 3 and 11, so the target
    // is the 7 bytes from 4.
    size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        request.status = HealthRequest::Status::malformed;
        return request;
    }
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    std::string_view version = line.substr(second + 1);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") {
        request.status = HealthRequest::Status::malformed;
        return request;
    }
    if (method != "GET" && method != "HEAD") {
        request.status = HealthRequest::Status::bad_method;
        return request;
    }
    // The refusals above leave head false, so their answers carry a body.
    request.head = method == "HEAD";
    // The target must match whole: "/health?x" is not found.
    request.status = target == "/health" ? HealthRequest::Status::health : HealthRequest::Status::not_found;
    return request;
}

std::string health_response(int code, std::string_view body, bool head)
{
    std::string response = "HTTP/1.1 " + std::to_string(code) + " " + reason_phrase(code) +
                           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    // For HEAD, Content-Length above still gives the size of the body that is left out.
    if (!head)
        response += body;
    return response;
}

std::string answer_health_request(const HealthRequest& request, bool healthy, std::string_view state)
{
    switch (request.status) {
    case HealthRequest::Status::health:
        return health_response(healthy ? 200 : 503, std::string(state) + "\n", request.head);
    case HealthRequest::Status::not_found:
        return health_response(404, "only /health is here\n", request.head);
    case HealthRequest::Status::bad_method:
        return health_response(405, "GET or HEAD only\n");
    case HealthRequest::Status::too_large:
        return health_response(431, "request too large\n");
    default:
        return health_response(400, "not an HTTP/1.x request\n");
    }
}

} // namespace relays
