// Throughput of the relay programs on the download's path, with
// util::http_download of a large file from the local HTTPS test server,
// alternating the paths round by round in one run so all see the same
// machine state: direct; the green endpoint (greenlink, then the relay
// server); a single microsocks hop; the enhanced endpoint (turbolinkLocal,
// kcptun, the relay server). Then the peak memory of each relay process
// before and after 64 parallel downloads through it (flat is the goal).
//
//   relay_bench [--size BYTES] [--rounds N] [--parallel N] [--parallel-size BYTES]
#include "download/http_download.h"
#include "platform/ipc/mailbox.h"
#include "platform/queue/message_queue.h"
#include "proxy_peers.h"
#include "relay_peers.h"
#include "process_readings.h"
#include "relay_programs_runner.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "util/cleanup.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEndpointUser = "bench";
constexpr const char* kGreenPassword = "bench-green";
constexpr const char* kEnhancedPassword = "bench-enhanced";
constexpr const char* kSocksPassword = "bench-socks";
constexpr const char* kKcpKey = "bench-kcp-key";
const relaytest::RelayLogin kRelayLogin{"bench-relay", "bench-relay-pass"};

std::wstring wide(const std::string& text)
{
    return util::utf8_to_wide(util::Utf8String(text.data(), text.size()));
}

long long file_size(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Seconds for one whole download, or nothing when it failed.
std::optional<double> time_download(const std::string& url, const std::string& target,
                                    const std::optional<ProxyInfo>& proxy, long long expected)
{
    std::wstring error;
    const auto started = Clock::now();
    const bool ok = util::http_download(wide(target), wide(url), error, proxy);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const bool whole = file_size(target) == expected;
    ::unlink(target.c_str());
    if (!ok || !whole) {
        std::fprintf(stderr, "download failed: %s\n", util::wide_to_utf8(error).c_str());
        return std::nullopt;
    }
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

ProxyInfo socks5(uint16_t port, const char* user, const char* password)
{
    ProxyInfo proxy;
    proxy.type = ProxyInfo::kSocks5;
    proxy.enabled = true;
    proxy.address = "127.0.0.1";
    proxy.port = port;
    proxy.user = user;
    proxy.password = password;
    return proxy;
}

// `count` downloads at once through `proxy`; how many arrived whole.
int parallel_downloads(int count, const std::string& url, const testsupport::TempDir& folder, const ProxyInfo& proxy,
                       long long expected)
{
    std::vector<std::thread> threads;
    std::vector<char> whole(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            whole[static_cast<size_t>(i)] =
                time_download(url, folder.file("parallel-" + std::to_string(i)), proxy, expected).has_value();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return static_cast<int>(std::count(whole.begin(), whole.end(), 1));
}

void set(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

struct Options {
    long long size = 256LL * 1024 * 1024;
    int rounds = 3;
    int parallel = 64;
    long long parallel_size = 4LL * 1024 * 1024;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            options.size = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            options.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--parallel") == 0)
            options.parallel = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--parallel-size") == 0)
            options.parallel_size = std::atoll(argv[i + 1]);
    }
    return options;
}

int run(const Options& options, const testsupport::TempDir& folder, const testsupport::TestCertificates& certificates)
{
    auto server = testsupport::TestHttpServer::start(&certificates);
    auto socks = testsupport::start_microsocks(kEndpointUser, kSocksPassword);
    // The relay server reaches the test server alone (a loopback address:
    // a network rule).
    auto relay_server = server ? relaytest::start_relay_server(
                                     kRelayLogin, {"", "127.0.0.1/32:" + std::to_string(server->port())})
                               : std::nullopt;
    auto kcptun_server = relay_server ? relaytest::start_kcptun_server(relay_server->port, kKcpKey) : std::nullopt;
    if (!server || !socks || !relay_server || !kcptun_server) {
        std::fprintf(stderr, "could not start the test server, microsocks, qupdate-relay or kcptun-server\n");
        return 1;
    }
    set("QUPDATE_RELAY_SERVER_PORT", std::to_string(relay_server->port));
    set("QUPDATE_RELAY_SERVER_KCP_PORT", std::to_string(kcptun_server->port));

    platform::MessageQueue queue;
    auto mailbox = platform::ipc::Mailbox::open_for_windows(util::runtime_dir());
    const std::wstring install_dir = wide(QU_INSTALL_DIR "/");
    using relaybench::RelayProgram;
    auto green = mailbox ? RelayProgram::start(RelayProgram::Kind::green, install_dir) : nullptr;
    auto enhanced = mailbox ? RelayProgram::start(RelayProgram::Kind::enhanced, install_dir) : nullptr;
    if (!green || !enhanced) {
        std::fprintf(stderr, "greenlink.exe or turbolinkLocal.exe did not report an endpoint\n");
        return 1;
    }

    struct Route {
        const char* name;
        std::optional<ProxyInfo> proxy;
        std::vector<double> seconds;
    };
    std::vector<Route> routes = {
        {"direct", std::nullopt, {}},
        {"green", socks5(green->port(), kEndpointUser, kGreenPassword), {}},
        {"microsocks", socks5(socks->port, kEndpointUser, kSocksPassword), {}},
        {"enhanced", socks5(enhanced->port(), kEndpointUser, kEnhancedPassword), {}},
    };
    const std::string url = server->url("/large/" + std::to_string(options.size));
    const double mib = static_cast<double>(options.size) / (1024.0 * 1024.0);
    std::printf("file: %.0f MiB over HTTPS from 127.0.0.1, %d rounds, paths alternating\n", mib, options.rounds);
    const double green_cpu_before = relaybench::cpu_seconds(green->pid());
    const double relay_cpu_before = relaybench::cpu_seconds(relay_server->process.pid());
    int exit_code = 0;
    for (int round = 0; round < options.rounds; ++round) {
        for (Route& route : routes) {
            std::optional<double> seconds = time_download(url, folder.file("download.bin"), route.proxy, options.size);
            if (!seconds) {
                exit_code = 1;
                continue;
            }
            route.seconds.push_back(*seconds);
            std::printf("  round %d %-10s %8.1f MiB/s\n", round + 1, route.name, mib / *seconds);
            std::fflush(stdout);
        }
    }
    // What moving the bytes cost the green chain's two relays (the relay
    // server's share includes the enhanced path's bytes).
    const double transferred_gib = static_cast<double>(options.size) * options.rounds / (1024.0 * 1024 * 1024);
    std::printf("CPU per GiB moved: greenlink.exe %.2f s, qupdate-relay %.2f s (green and enhanced paths)\n",
                (relaybench::cpu_seconds(green->pid()) - green_cpu_before) / transferred_gib,
                (relaybench::cpu_seconds(relay_server->process.pid()) - relay_cpu_before) / transferred_gib);
    std::map<std::string, double> rate;
    for (const Route& route : routes) {
        rate[route.name] = route.seconds.empty() ? 0 : mib / median(route.seconds);
        std::printf("%-10s median %8.1f MiB/s\n", route.name, rate[route.name]);
    }
    const double green_direct = rate["direct"] > 0 ? rate["green"] / rate["direct"] : 0;
    const double green_socks = rate["microsocks"] > 0 ? rate["green"] / rate["microsocks"] : 0;
    std::printf("green/direct     %.3f (goal >= 0.8: %s)\n", green_direct, green_direct >= 0.8 ? "met" : "NOT met");
    std::printf("green/microsocks %.3f (goal >= 3: %s)\n", green_socks, green_socks >= 3 ? "met" : "NOT met");
    std::printf("enhanced/direct  %.3f (no goal)\n", rate["direct"] > 0 ? rate["enhanced"] / rate["direct"] : 0);

    // Memory of each relay process: its peak so far, then its peak after
    // `parallel` downloads at once through it.
    const std::string parallel_url = server->url("/large/" + std::to_string(options.parallel_size));
    const pid_t kcptun_client = [&] {
        FILE* children = std::fopen(("/proc/" + std::to_string(enhanced->pid()) + "/task/" +
                                     std::to_string(enhanced->pid()) + "/children").c_str(), "r");
        int child = 0;
        if (children) {
            if (std::fscanf(children, "%d", &child) != 1)
                child = 0;
            std::fclose(children);
        }
        return static_cast<pid_t>(child);
    }();
    struct Watched {
        const char* name;
        pid_t pid;
        long before;
    };
    std::vector<Watched> watched = {{"greenlink.exe", green->pid(), 0},
                                    {"qupdate-relay", relay_server->process.pid(), 0},
                                    {"turbolinkLocal.exe", enhanced->pid(), 0},
                                    {"kcptun-client", kcptun_client, 0}};
    for (Watched& process : watched)
        process.before = relaybench::peak_rss_kib(process.pid);
    const int green_whole =
        parallel_downloads(options.parallel, parallel_url, folder, *routes[1].proxy, options.parallel_size);
    const int enhanced_whole =
        parallel_downloads(options.parallel, parallel_url, folder, *routes[3].proxy, options.parallel_size);
    std::printf("%d parallel downloads of %lld KiB: green %d whole, enhanced %d whole\n", options.parallel,
                options.parallel_size / 1024, green_whole, enhanced_whole);
    if (green_whole != options.parallel || enhanced_whole != options.parallel)
        exit_code = 1;
    for (const Watched& process : watched) {
        const long after = relaybench::peak_rss_kib(process.pid);
        std::printf("%-18s peak RSS %6ld KiB before, %6ld KiB after the parallel downloads (+%ld KiB)\n",
                    process.name, process.before, after, after - process.before);
    }
    return exit_code;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    testsupport::TempDir folder;
    testsupport::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    set("XDG_RUNTIME_DIR", runtime.path());
    const std::string cert_dir = folder.file("certs");
    ::mkdir(cert_dir.c_str(), 0700);
    auto certificates = testsupport::make_test_certificates(cert_dir, "QUpdate Relay Bench CA", {"localhost"});
    if (!certificates) {
        std::fprintf(stderr, "openssl could not make the test certificates\n");
        return 1;
    }
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    // This process's settings and those the relays read at their start.
    set("QUPDATE_TRUSTED_CA_FILE", certificates->ca_file);
    set("QUPDATE_GREEN_CHANNEL_USER", kEndpointUser);
    set("QUPDATE_GREEN_CHANNEL_PASSWORD", kGreenPassword);
    set("QUPDATE_ENHANCED_CHANNEL_USER", kEndpointUser);
    set("QUPDATE_ENHANCED_CHANNEL_PASSWORD", kEnhancedPassword);
    set("QUPDATE_RELAY_SERVER_HOST", "127.0.0.1");
    set("QUPDATE_RELAY_SERVER_USER", kRelayLogin.user);
    set("QUPDATE_RELAY_SERVER_PASSWORD", kRelayLogin.password);
    set("QUPDATE_RELAY_KCP_KEY", kKcpKey);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return 1;
    const int exit_code = run(options, folder, *certificates);
    util::run_cleanups();
    curl_global_cleanup();
    return exit_code;
}
