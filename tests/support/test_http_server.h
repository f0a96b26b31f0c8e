#pragma once

#include "child_process.h"
#include "test_certificates.h"

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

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
