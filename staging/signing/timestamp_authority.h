#pragma once

#include "child_process.h"
#include "temp_dir.h"

#include <memory>
#include <optional>
#include <string>

namespace sigtest {

// The test time-stamping authority (tsa_server) as a child process on
// 127.0.0.1: it answers RFC 3161 and Authenticode requests with stamps
// that name the time asked for. Stopped when the object goes.
class TimestampAuthority {
public:
    struct Options {
        std::string cert;            // the authority's certificate (PEM)
        std::string key;             // its private key (PEM)
        std::string chain;           // further certificates for the answers, or empty
        int days_ago = 0;            // stamps name a time this many days in the past (negative: future)
        bool wrong_imprint = false;  // stamps cover something else than was asked for
        // The server runs where faketime has left its shared objects
        // behind for every process id (see with_faketime_leftovers.cpp).
        bool among_faketime_leftovers = false;
    };

    static std::optional<TimestampAuthority> start(const Options& options);

    // Where osslsigncode sends its requests.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Why the authority could not answer, one line per request it failed;
    // empty when it answered all.
    std::string log() const;

private:
    TimestampAuthority(std::unique_ptr<testsupport::TempDir> work, testsupport::ChildProcess process, uint16_t port)
        : work_(std::move(work)), process_(std::move(process)), port_(port)
    {
    }

    std::unique_ptr<testsupport::TempDir> work_;   // outlives the process that writes in it
    testsupport::ChildProcess process_;
    uint16_t port_;
};

} // namespace sigtest
