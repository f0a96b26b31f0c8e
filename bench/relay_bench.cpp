// Throughput of the relay programs on the download's path, with
// util::http_download of a large file from the local HTTPS test server,
// alternating the paths round by round in one run so all see the same
// machine state: direct; the green endpoint (greenlink, then the relay
// server); the green endpoint reaching the relay server over TLS (a second
// greenlink with relay_server_tls=1); a single microsocks hop; the enhanced
// endpoint (turbolinkLocal, kcptun, the relay server). With the CPU time per
// GiB that greenlink and the relay server spend on each green link, taken
// around that link's own rounds. Then the peak memory of each relay process
// before and after 64 parallel downloads through it (flat is the goal).
//
//   relay_bench [--size BYTES] [--rounds N] [--parallel N] [--parallel-size BYTES]
//               [--paths NAME,NAME...]   (only these paths' rounds, e.g. direct,green-tls)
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

// The CPU time one relay process spent during a path's rounds.
struct RelayCpu {
    const char* name;
    pid_t pid;
    double seconds = 0;
    double started = 0;
};

struct Route {
    const char* name;
    std::optional<ProxyInfo> proxy;
    std::vector<double> seconds;
    std::vector<RelayCpu> relays;  // the relays on this path
};

void set(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

struct Options {
    long long size = 256LL * 1024 * 1024;
    int rounds = 3;
    int parallel = 64;
    long long parallel_size = 4LL * 1024 * 1024;
    std::string paths;  // empty: every path
};

bool chosen(const Options& options, const char* path)
{
    if (options.paths.empty())
        return true;
    const std::string list = "," + options.paths + ",";
    return list.find("," + std::string(path) + ",") != std::string::npos;
}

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
        else if (std::strcmp(argv[i], "--paths") == 0)
            options.paths = argv[i + 1];
    }
    return options;
}

int run(const Options& options, const testsupport::TempDir& folder, const testsupport::TestCertificates& certificates)
{
    auto server = testsupport::TestHttpServer::start(&certificates);
    auto socks = testsupport::start_microsocks(kEndpointUser, kSocksPassword);
    // The relay server reaches the test server alone (a loopback address:
    // a network rule).
    // It listens for TLS too, with the test server's certificate (made for
    // 127.0.0.1, the relay_server_host the relays are given).
    auto relay_server = server ? relaytest::start_relay_server(
                                     kRelayLogin, {"", "127.0.0.1/32:" + std::to_string(server->port())}, {}, {},
                                     {certificates.cert_file, certificates.key_file})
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
    // The settings a relay program reads at its start: this one alone links
    // to the relay server over TLS.
    set("QUPDATE_RELAY_SERVER_TLS", "1");
    set("QUPDATE_RELAY_SERVER_TLS_PORT", std::to_string(relay_server->tls_port));
    auto green_tls = mailbox && relay_server->tls_port ? RelayProgram::start(RelayProgram::Kind::green, install_dir)
                                                       : nullptr;
    ::unsetenv("QUPDATE_RELAY_SERVER_TLS");
    ::unsetenv("QUPDATE_RELAY_SERVER_TLS_PORT");
    auto enhanced = mailbox ? RelayProgram::start(RelayProgram::Kind::enhanced, install_dir) : nullptr;
    if (!green || !green_tls || !enhanced) {
        std::fprintf(stderr, "greenlink.exe (plain or over TLS) or turbolinkLocal.exe did not report an endpoint\n");
        return 1;
    }

    const pid_t relay_pid = relay_server->process.pid();
    std::vector<Route> routes = {
        {"direct", std::nullopt, {}, {}},
        {"green", socks5(green->port(), kEndpointUser, kGreenPassword), {},
         {{"greenlink.exe", green->pid()}, {"qupdate-relay", relay_pid}}},
        {"green-tls", socks5(green_tls->port(), kEndpointUser, kGreenPassword), {},
         {{"greenlink.exe", green_tls->pid()}, {"qupdate-relay", relay_pid}}},
        {"microsocks", socks5(socks->port, kEndpointUser, kSocksPassword), {}, {}},
        {"enhanced", socks5(enhanced->port(), kEndpointUser, kEnhancedPassword), {}, {{"qupdate-relay", relay_pid}}},
    };
    const std::string url = server->url("/large/" + std::to_string(options.size));
    const double mib = static_cast<double>(options.size) / (1024.0 * 1024.0);
    std::printf("file: %.0f MiB over HTTPS from 127.0.0.1, %d rounds, paths alternating\n", mib, options.rounds);
    int exit_code = 0;
    for (int round = 0; round < options.rounds; ++round) {
        for (Route& route : routes) {
            if (!chosen(options, route.name))
                continue;
            for (RelayCpu& relay : route.relays)
                relay.started = relaybench::cpu_seconds(relay.pid);
            std::optional<double> seconds = time_download(url, folder.file("download.bin"), route.proxy, options.size);
            for (RelayCpu& relay : route.relays)
                relay.seconds += relaybench::cpu_seconds(relay.pid) - relay.started;
            if (!seconds) {
                exit_code = 1;
                continue;
            }
            route.seconds.push_back(*seconds);
            std::printf("  round %d %-10s %8.1f MiB/s\n", round + 1, route.name, mib / *seconds);
            std::fflush(stdout);
        }
    }
    std::map<std::string, double> rate;
    for (const Route& route : routes) {
        rate[route.name] = route.seconds.empty() ? 0 : mib / median(route.seconds);
        std::printf("%-10s median %7.3f s %8.1f MiB/s\n", route.name, route.seconds.empty() ? 0 : median(route.seconds),
                    rate[route.name]);
    }
    // What moving the bytes cost each relay on the path, over that path's
    // own rounds (a round that failed still counts its bytes: an upper bound).
    const double gib_per_path = static_cast<double>(options.size) * options.rounds / (1024.0 * 1024 * 1024);
    for (const Route& route : routes) {
        if (route.relays.empty() || route.seconds.empty())
            continue;
        std::printf("CPU per GiB on %-10s", route.name);
        for (const RelayCpu& relay : route.relays)
            std::printf(" %s %.2f s", relay.name, relay.seconds / gib_per_path);
        std::printf("\n");
    }
    const double green_direct = rate["direct"] > 0 ? rate["green"] / rate["direct"] : 0;
    const double tls_direct = rate["direct"] > 0 ? rate["green-tls"] / rate["direct"] : 0;
    const double green_socks = rate["microsocks"] > 0 ? rate["green"] / rate["microsocks"] : 0;
    std::printf("green/direct     %.3f (goal >= 0.8: %s)\n", green_direct, green_direct >= 0.8 ? "met" : "NOT met");
    std::printf("green-tls/direct %.3f (goal >= 0.7: %s)\n", tls_direct, tls_direct >= 0.7 ? "met" : "NOT met");
    std::printf("green-tls/green  %.3f (no goal)\n", rate["green"] > 0 ? rate["green-tls"] / rate["green"] : 0);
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
                                    {"greenlink.exe (TLS)", green_tls->pid(), 0},
                                    {"qupdate-relay", relay_server->process.pid(), 0},
                                    {"turbolinkLocal.exe", enhanced->pid(), 0},
                                    {"kcptun-client", kcptun_client, 0}};
    for (Watched& process : watched)
        process.before = relaybench::peak_rss_kib(process.pid);
    const int green_whole =
        parallel_downloads(options.parallel, parallel_url, folder, *routes[1].proxy, options.parallel_size);
    const int green_tls_whole =
        parallel_downloads(options.parallel, parallel_url, folder, *routes[2].proxy, options.parallel_size);
    const int enhanced_whole =
        parallel_downloads(options.parallel, parallel_url, folder, *routes[4].proxy, options.parallel_size);
    std::printf("%d parallel downloads of %lld KiB: green %d whole, green-tls %d whole, enhanced %d whole\n",
                options.parallel, options.parallel_size / 1024, green_whole, green_tls_whole, enhanced_whole);
    if (green_whole != options.parallel || green_tls_whole != options.parallel || enhanced_whole != options.parallel)
        exit_code = 1;
    for (const Watched& process : watched) {
        const long after = relaybench::peak_rss_kib(process.pid);
        std::printf("%-19s peak RSS %6ld KiB before, %6ld KiB after the parallel downloads (+%ld KiB)\n",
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
