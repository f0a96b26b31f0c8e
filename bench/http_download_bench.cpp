// Throughput of util::http_download against the curl command line (the same
// libcurl) on a large file from the local HTTPS test server, directly and
// through microsocks, alternating the two in one run so both see the same
// machine state. Also reports the process's peak memory growth during the
// tool's downloads: the download writes chunks through, so it stays flat.
//
//   http_download_bench [--size BYTES] [--rounds N]
#include "download/http_download.h"
#include "proxy_peers.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "util/cleanup.h"
#include "util/encoding.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One login for three places: the proxy is started with it, and both the tool's and curl's proxy
// settings carry it.
constexpr const char* kSocksUser = "bench";
constexpr const char* kSocksPassword = "bench-pass";

std::wstring wide(const std::string& text)
{
    return util::utf8_to_wide(util::Utf8String(text.data(), text.size()));
}

// Gives -1 when the file cannot be examined, which matches no real expected size, so a missing
// download counts as failed.
long long file_size(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Peak resident memory of this process so far, in KiB.
long peak_rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line looks like "VmHWM:    5120 kB": strtol starts after the six-character label,
        // skips the blanks and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// One timed download; `ok` also requires that the file has the full expected size, so a short
// transfer does not pass.
struct Sample {
    double seconds = 0;
    bool ok = false;
};

// Times one download inside this process. The file is removed afterwards, even after a failure, so
// that the next run cannot be credited with an old one.
Sample time_tool(const std::string& url, const std::string& target, const std::optional<ProxyInfo>& proxy,
                 long long expected)
{
    std::wstring error;
    const auto started = Clock::now();
    const bool ok = util::http_download(wide(target), wide(url), error, proxy);
    // Braced initialisers are evaluated from left to right, so the clock is read before the file
    // size is looked up.
    Sample sample{std::chrono::duration<double>(Clock::now() - started).count(), ok && file_size(target) == expected};
    if (!ok)
        std::fprintf(stderr, "tool download failed: %s\n", util::wide_to_utf8(error).c_str());
    ::unlink(target.c_str());
    return sample;
}

// Times a whole curl process, its start and exit included, whereas the tool's time covers a single
// function call. A child that cannot start, does not end within 30 minutes or exits with a status
// other than 0 gives a failed sample.
Sample time_curl(std::vector<std::string> argv, const std::string& target, long long expected)
{
    const auto started = Clock::now();
    auto child = testsupport::ChildProcess::start(argv);
    std::optional<int> status;
    if (child)
        status = child->wait(std::chrono::minutes(30));
    Sample sample{std::chrono::duration<double>(Clock::now() - started).count(),
                  status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && file_size(target) == expected};
    if (!sample.ok)
        std::fprintf(stderr, "curl download failed\n");
    ::unlink(target.c_str());
    return sample;
}

// Sorts its own copy, so the caller's order stays. For an even count it takes the upper of the two
// middle values: {1, 2, 3, 4} gives 3.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One network path described twice, as `proxy` for the tool and as command-line arguments for
// curl. The two must name the same proxy and login, or the comparison means nothing.
struct Route {
    const char* name;
    std::optional<ProxyInfo> proxy;
    std::vector<std::string> curl_proxy_args;
};

} // namespace

int main(int argc, char** argv)
{
    long long size = 256LL * 1024 * 1024;
    int rounds = 3;
    // Arguments are read in pairs: an unknown pair is skipped and a last argument without a value
    // is ignored. At least one round runs, so the medians below have a value to work on.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            size = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
    }

    testsupport::TempDir folder;
    const std::string cert_dir = folder.file("certs");
    ::mkdir(cert_dir.c_str(), 0700);
    auto certificates = testsupport::make_test_certificates(cert_dir, "QUpdate Bench CA", {"localhost"});
    if (!certificates) {
        std::fprintf(stderr, "openssl could not make the test certificates\n");
        return 1;
    }
    ::setenv("QUPDATE_TRUSTED_CA_FILE", certificates->ca_file.c_str(), 1);
    // libcurl and the curl command both take a proxy from these variables, which would turn the
    // direct route into a proxied one. HTTP_PROXY is not in the list because curl reads that name
    // in lower case only.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return 1;

    // The block below ends the server and the proxy before the cleanups after it run.
    int exit_code = 0;
    {
        auto server = testsupport::TestHttpServer::start(&*certificates);
        auto socks = testsupport::start_microsocks(kSocksUser, kSocksPassword);
        if (!server || !socks) {
            std::fprintf(stderr, "could not start the test server or microsocks\n");
            return 1;
        }
        // The size travels in the path: the default asks for /large/268435456.
        const std::string url = server->url("/large/" + std::to_string(size));
        const std::string target = folder.file("download.bin");

        ProxyInfo socks_proxy;
        socks_proxy.address = "127.0.0.1";
        socks_proxy.port = socks->port;
        socks_proxy.user = kSocksUser;
        socks_proxy.password = kSocksPassword;
        socks_proxy.type = ProxyInfo::kSocks5;
        const std::vector<Route> routes = {
            {"direct", std::nullopt, {}},
            {"microsocks", socks_proxy,
             {"--socks5-hostname", "127.0.0.1:" + std::to_string(socks->port), "--proxy-user",
              std::string(kSocksUser) + ":" + kSocksPassword}},
        };

        const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
        std::printf("file: %.0f MiB over HTTPS from 127.0.0.1, %d rounds each, alternating\n", mib, rounds);
        for (const Route& route : routes) {
            std::vector<double> tool_seconds, curl_seconds;
            // The peak never falls, so the growth counts only what rises above everything before
            // it; the second route can show 0 while using as much as the first. curl's memory is
            // not in it, as curl is a separate process.
            const long rss_before = peak_rss_kib();
            for (int round = 0; round < rounds; ++round) {
                Sample tool = time_tool(url, target, route.proxy, size);
                std::vector<std::string> curl_argv = {"curl", "-s", "-S", "--cacert", certificates->ca_file, "-o",
                                                      target};
                curl_argv.insert(curl_argv.end(), route.curl_proxy_args.begin(), route.curl_proxy_args.end());
                curl_argv.push_back(url);
                Sample curl = time_curl(curl_argv, target, size);
                // A failed sample still enters the medians; the exit code is what tells that the
                // figures are not valid.
                if (!tool.ok || !curl.ok)
                    exit_code = 1;
                tool_seconds.push_back(tool.seconds);
                curl_seconds.push_back(curl.seconds);
                std::printf("  %-10s round %d: tool %7.1f MiB/s   curl %7.1f MiB/s\n", route.name, round + 1,
                            mib / tool.seconds, mib / curl.seconds);
            }
            const long rss_growth = peak_rss_kib() - rss_before;
            // Rates come from the median time: 256 MiB in 0.5 s is 512 MiB/s. A ratio above 1
            // means the tool was faster.
            const double tool_rate = mib / median(tool_seconds);
            const double curl_rate = mib / median(curl_seconds);
            std::printf("%-10s median: tool %.1f MiB/s, curl %.1f MiB/s, ratio %.3f; peak memory growth %ld KiB\n",
                        route.name, tool_rate, curl_rate, tool_rate / curl_rate, rss_growth);
        }
    }
    util::run_cleanups();
    curl_global_cleanup();
    return exit_code;
}
