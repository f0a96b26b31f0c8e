#pragma once

#include "relay_server_process.h"
#include "socks5_client_bytes.h"
#include "temp_dir.h"
#include "test_certificates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The relay server's benchmark: what it runs, and what its measurements
// share.
namespace relaybench {

struct BenchOptions {
    uint64_t size = 1ULL << 30;         // each download of the throughput rounds
    int rounds = 5;                     // 0: no throughput rounds
    size_t connections = 10000;         // held at once; 0: none
    int hold_seconds = 20;
    size_t parallel = 32;               // downloads at once per worker count; 0: none
    uint64_t parallel_size = 64ULL << 20;
};

// qupdate-relay started for one measurement, with a folder of its own for
// its settings and log.
struct BenchRelay {
    std::unique_ptr<testsupport::TempDir> folder;
    testsupport::RelayServerProcess server;

    pid_t pid() const { return server.process.pid(); }
    uint16_t port() const { return server.port; }
    // The last lines of its log, for a failure message.
    std::string log_tail() const;
};

// The relay asking the benchmark's login, allowed to reach `networks`
// (allowed_networks), serving as nobody when started as root, with more
// settings lines. Empty when it did not start; `log` then holds the end
// of its log.
std::optional<BenchRelay> start_bench_relay(const std::string& networks, const std::vector<std::string>& settings,
                                            std::string& log);

// The relay's SOCKS5 endpoint with the benchmark's login.
Socks5Proxy bench_relay_proxy(uint16_t port);

// "127.0.0.1/32:PORT" for each port, comma separated.
std::string loopback_networks(const std::vector<uint16_t>& ports);

// Each returns 0 when every transfer and connection went through (goals
// missed are printed, not failures), 1 otherwise.
int measure_throughput(const BenchOptions& options, const testsupport::TempDir& folder,
                       const testsupport::TestCertificates& certificates);
int measure_connection_hold(const BenchOptions& options);
int measure_worker_scaling(const BenchOptions& options);

// "met" or "NOT met".
inline const char* goal_word(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace relaybench
