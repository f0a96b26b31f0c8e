// Benchmark of the relay server (qupdate-relay), in one run:
//  - throughput, the paths alternating round by round: one download direct,
//    through qupdate-relay (SOCKS5 with a login) and through danted, both
//    as the tool downloads (HTTPS from the local test server) and as plain
//    TCP bytes from a local source writing as fast as it can; with each
//    relay's CPU time per GiB it carried;
//  - many connections held at once through the relay, each fed a little
//    every half second: all must stay established and correct; with the
//    relay's memory, its pipes and the kernel's memory per connection;
//  - parallel downloads through the relay with one event loop and with one
//    per core (its `workers` setting).
//
//   relay_server_bench [--size BYTES] [--rounds N] [--connections N]
//                      [--hold SECONDS] [--parallel N] [--parallel-size BYTES]
#include "relay_server_bench.h"

#include "util/cleanup.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace relaybench {
namespace {

constexpr const char* kRelayUser = "bench-relay";
constexpr const char* kRelayPassword = "bench-relay-pass";

std::optional<BenchOptions> parse(int argc, char** argv)
{
    BenchOptions options;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return std::nullopt;
        }
        const std::string name = argv[i];
        char* end = nullptr;
        const long long value = std::strtoll(argv[i + 1], &end, 10);
        if (*end != '\0' || value < 0) {
            std::fprintf(stderr, "%s wants a number, got \"%s\"\n", name.c_str(), argv[i + 1]);
            return std::nullopt;
        }
        if (name == "--size" && value > 0)
            options.size = static_cast<uint64_t>(value);
        else if (name == "--rounds")
            options.rounds = static_cast<int>(value);
        else if (name == "--connections")
            options.connections = static_cast<size_t>(value);
        else if (name == "--hold" && value > 0)
            options.hold_seconds = static_cast<int>(value);
        else if (name == "--parallel")
            options.parallel = static_cast<size_t>(value);
        else if (name == "--parallel-size" && value > 0)
            options.parallel_size = static_cast<uint64_t>(value);
        else {
            std::fprintf(stderr, "unknown or unusable option %s %s\n", name.c_str(), argv[i + 1]);
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

std::string BenchRelay::log_tail() const
{
    const std::string text = testsupport::read_file(server.log_path);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::optional<BenchRelay> start_bench_relay(const std::string& networks, const std::vector<std::string>& settings,
                                            std::string& log)
{
    auto folder = std::make_unique<testsupport::TempDir>();
    testsupport::RelayServerOptions options;
    options.user = kRelayUser;
    options.password = kRelayPassword;
    options.allowed_networks = networks;
    options.settings = settings;
    std::optional<testsupport::RelayServerProcess> server = testsupport::start_relay_server(folder->path(), options);
    if (!server) {
        log = testsupport::read_file(folder->file("relay_server.log"));
        return std::nullopt;
    }
    return BenchRelay{std::move(folder), std::move(*server)};
}

Socks5Proxy bench_relay_proxy(uint16_t port)
{
    return Socks5Proxy{port, kRelayUser, kRelayPassword};
}

std::string loopback_networks(const std::vector<uint16_t>& ports)
{
    std::string networks;
    for (uint16_t port : ports) {
        if (!networks.empty())
            networks += ',';
        networks.append("127.0.0.1/32:").append(std::to_string(port));
    }
    return networks;
}

} // namespace relaybench

int main(int argc, char** argv)
{
    const std::optional<relaybench::BenchOptions> options = relaybench::parse(argc, argv);
    if (!options)
        return 2;
    testsupport::TempDir folder;
    const std::string cert_dir = folder.file("certs");
    ::mkdir(cert_dir.c_str(), 0700);
    auto certificates = testsupport::make_test_certificates(cert_dir, "QUpdate Relay Server Bench CA", {"localhost"});
    if (!certificates) {
        std::fprintf(stderr, "openssl could not make the test certificates\n");
        return 1;
    }
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    ::setenv("QUPDATE_TRUSTED_CA_FILE", certificates->ca_file.c_str(), 1);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return 1;
    int exit_code = 0;
    if (options->rounds > 0)
        exit_code |= relaybench::measure_throughput(*options, folder, *certificates);
    if (options->connections > 0)
        exit_code |= relaybench::measure_connection_hold(*options);
    if (options->parallel > 0)
        exit_code |= relaybench::measure_worker_scaling(*options);
    util::run_cleanups();
    curl_global_cleanup();
    return exit_code;
}
