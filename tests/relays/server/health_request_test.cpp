// What the health listener makes of a request and what it answers, as a
// table.
#include "relays/server/health_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using relays::HealthRequest;
using Status = HealthRequest::Status;

TEST(HealthRequest, TellsEachRequestApart)
{
    struct Case {
        std::string bytes;
        Status status;
        int code;  // answered when healthy
    };
    // A request is complete at its blank line, with CRLF or bare LF, and until then it is
    // incomplete rather than wrong. The path must match exactly, so a query string gives 404. The
    // request line needs single spaces and an HTTP/1.x version. Of the two oversized cases the
    // first has no blank line: the size limit settles it without waiting for more.
    const Case cases[] = {
        {"GET /health HTTP/1.0\r\n\r\n", Status::health, 200},
        {"GET /health HTTP/1.1\r\nHost: relay\r\nUser-Agent: HAProxy\r\n\r\n", Status::health, 200},
        {"HEAD /health HTTP/1.1\r\n\r\n", Status::health, 200},
        {"GET /health HTTP/1.0\n\n", Status::health, 200},
        {"GET /health HTTP/1.0\r\n", Status::incomplete, 0},
        {"GET /hea", Status::incomplete, 0},
        {"", Status::incomplete, 0},
        {"GET / HTTP/1.1\r\n\r\n", Status::not_found, 404},
        {"GET /health?x=1 HTTP/1.1\r\n\r\n", Status::not_found, 404},
        {"POST /health HTTP/1.1\r\n\r\n", Status::bad_method, 405},
        {"GET /health HTTP/2.0\r\n\r\n", Status::malformed, 400},
        {"GET /health\r\n\r\n", Status::malformed, 400},
        {"GET  /health HTTP/1.1\r\n\r\n", Status::malformed, 400},
        {"\x16\x03\x01\r\n\r\n", Status::malformed, 400},
        {"GET /health HTTP/1.1\r\nX: " + std::string(relays::kMostHealthRequestBytes, 'x'), Status::too_large, 431},
        {"GET /health HTTP/1.1\r\nX: " + std::string(relays::kMostHealthRequestBytes, 'x') + "\r\n\r\n",
         Status::too_large, 431},
    };
    for (const Case& c : cases) {
        HealthRequest request = relays::read_health_request(c.bytes);
        EXPECT_EQ(request.status, c.status) << c.bytes.substr(0, 40);
        // There is nothing to answer yet, so the code of 0 in those cases is not compared.
        if (c.status == Status::incomplete)
            continue;
        std::string answer = relays::answer_health_request(request, true, "serving");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.code) + " ")) << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    }
}

TEST(HealthRequest, AnswersUnavailableWithTheReasonWhenUnhealthyAndNoBodyToHead)
{
    HealthRequest get = relays::read_health_request("GET /health HTTP/1.0\r\n\r\n");
    // Compared whole, so header order and spelling are fixed too. The length of 9 is the 8 letters
    // of "draining" plus the newline added to the reason.
    EXPECT_EQ(relays::answer_health_request(get, false, "draining"),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
              "Cache-Control: no-store\r\nConnection: close\r\n\r\ndraining\n");
    HealthRequest head = relays::read_health_request("HEAD /health HTTP/1.0\r\n\r\n");
    std::string answer = relays::answer_health_request(head, true, "serving");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
    // HEAD still announces the length GET would have, 7 letters of "serving" and a newline making
    // 8, but the answer must end at the blank line.
    EXPECT_TRUE(answer.ends_with("Content-Length: 8\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"))
        << answer;
}

} // namespace
