#pragma once

#include "child_process.h"
#include "test_certificates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// What one answer of /files/ sent, from the server's "<request log>.sent".
struct SentAnswer {
    int status = 0;
    std::string range_start;  // "-" for a whole answer
    uint64_t body_bytes = 0;
};

// The answers listed in `request_log` + ".sent", in order.
std::vector<SentAnswer> sent_answers(const std::string& request_log);

// The test HTTP server (https_test_server) running as a child process on
// 127.0.0.1 with an ephemeral port; stopped when the object goes away.
// Its routes are listed in https_test_server.cpp.
class TestHttpServer {
public:
    struct Options {
        std::string root;         // folder served under /files/
        // File that lists every request; "<it>.sent" lists what each
        // answer of /files/ sent ("<status> <range start or -> <body bytes>").
        std::string request_log;
    };

    // Over TLS with `certificates`, or plain HTTP when they are null.
    static std::optional<TestHttpServer> start(const TestCertificates* certificates, const Options& options);
    static std::optional<TestHttpServer> start(const TestCertificates* certificates)
    {
        return start(certificates, Options{});
    }

    uint16_t port() const { return port_; }

    // "https://<host>:<port><path>" ("http://" for a plain server).
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

private:
    TestHttpServer(ChildProcess process, uint16_t port, bool tls)
        : process_(std::move(process)), port_(port), tls_(tls)
    {
    }

    ChildProcess process_;
    uint16_t port_;
    bool tls_;
};

} // namespace testsupport
