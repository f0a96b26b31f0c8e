// Time to a verified installer over a route that breaks every 40 MiB: the
// job's resumable download (each attempt asks for the rest) against the same
// route without resume (each attempt starts over, as the tool did before),
// and against an uncut route. A 256 MiB signed installer from the local
// HTTPS test server; the three runs alternate in each round, in one run.
//
//   resume_bench [--size BYTES] [--cut BYTES] [--rounds N]
#include "download/http_download.h"
#include "download/resumable_download.h"
#include "signed_fixtures.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"
#include "util/cleanup.h"
#include "util/encoding.h"
#include "util/installer_signature.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Attempts the run without resume gets: more than a resumed run needs.
constexpr int kAttemptLimit = 12;

std::wstring wide(const std::string& text)
{
    return util::utf8_to_wide(util::Utf8String(text.data(), text.size()));
}

// What one timed run came to, over all its attempts. `bytes` adds up what each attempt received,
// so a run that starts over can exceed the installer's size.
struct Run {
    double seconds = 0;
    bool verified = false;
    int attempts = 0;
    uint64_t bytes = 0;
};

double since(Clock::time_point started)
{
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// The job's way: attempts until the installer is whole, each picking up
// where the last was cut; then the signature check of the whole file.
Run with_resume(const std::string& url, const std::string& target)
{
    Run run;
    util::ResumableDownload download;
    const auto started = Clock::now();
    bool complete = false;
    // With the defaults, 256 MiB arrives in pieces of 40 MiB: six attempts bring 240 MiB and the
    // seventh the last 16, under the limit of 12. The limit also ends a run whose attempts keep
    // failing for another reason.
    while (!complete && run.attempts < kAttemptLimit) {
        std::wstring error;
        util::ResumableDownload::Outcome outcome = download.download(wide(target), wide(url), error, std::nullopt);
        ++run.attempts;
        run.bytes += outcome.bytes_received;
        complete = outcome.complete;
    }
    // The signature is checked only when the file is whole, and within the timed span, since the
    // figure reported is the time to a verified installer.
    run.verified = complete && util::installer_signature_valid(wide(target));
    run.seconds = since(started);
    ::unlink(target.c_str());
    return run;
}

// Every attempt from byte zero: over a route cut before the end, the
// installer never arrives; the run gives up after kAttemptLimit attempts.
Run without_resume(const std::string& url, const std::string& target)
{
    Run run;
    const auto started = Clock::now();
    bool complete = false;
    while (!complete && run.attempts < kAttemptLimit) {
        std::wstring error;
        util::TransferReport report;
        complete = util::http_download(wide(target), wide(url), error, std::nullopt, {}, nullptr, report);
        ++run.attempts;
        run.bytes += report.bytes_received;
    }
    run.verified = complete && util::installer_signature_valid(wide(target));
    run.seconds = since(started);
    ::unlink(target.c_str());
    return run;
}

// Writes the cut as text, `41943040 *` for 40 MiB. The temporary stream closes at the end of the
// statement, so the marker is written out before the next download starts.
void set_cut(const std::string& marker, uint64_t cut)
{
    std::ofstream(marker) << cut << " *";
}

// Takes a copy to sort. An even count gives the upper middle value, {2, 3} giving 3, and an empty
// list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void print(const char* name, int round, const Run& run)
{
    std::printf("  round %d %-22s %6.2f s  %2d attempts  %7.1f MiB received  %s\n", round, name, run.seconds,
                run.attempts, static_cast<double>(run.bytes) / (1024.0 * 1024.0),
                run.verified ? "verified installer" : "no installer");
}

} // namespace

// Builds a signed installer and a local HTTPS server for it, checks one uncut download, then times
// the three runs in each round. Exits with 1 when the setup fails or when an uncut or resumed run
// does not end in a verified installer.
int main(int argc, char** argv)
{
    uint64_t size = 256ull * 1024 * 1024;
    uint64_t cut = 40ull * 1024 * 1024;
    int rounds = 3;
    // Options come in pairs: an unknown name is skipped with its value, and a last name without a
    // value is ignored. At least one round is run, so the medians below have a value to take.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--cut") == 0)
            cut = std::strtoull(argv[i + 1], nullptr, 10);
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
    sigtest::SignedFixtures fixtures;
    const std::string docroot = folder.file("docroot");
    ::mkdir(docroot.c_str(), 0700);
    const std::string installer = docroot + "/installer.exe";
    try {
        fs::copy_file(fixtures.signed_image_of_size(size), installer);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "could not make the signed installer: %s\n", failure.what());
        return 1;
    }
    const std::string trusted = folder.file("trusted.pem");
    // Joins the authority of the server's certificate and that of the signing fixtures, since a
    // single variable names the file for both. The temporary stream has written and closed it
    // before the variable points to it.
    std::ofstream(trusted) << testsupport::read_file(certificates->ca_file)
                           << testsupport::read_file(fixtures.trusted_ca());
    ::setenv("QUPDATE_TRUSTED_CA_FILE", trusted.c_str(), 1);
    ::unsetenv("QUPDATE_ACCEPTED_PUBLISHER");
    // libcurl takes proxies from these variables; one set in the caller's shell would lead the
    // transfers away from the direct loopback route. HTTP_PROXY in capitals is absent because
    // libcurl ignores it.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        return 1;

    int exit_code = 0;
    {
        auto server = testsupport::TestHttpServer::start(&*certificates, {docroot, folder.file("requests.log")});
        if (!server) {
            std::fprintf(stderr, "could not start the test server\n");
            return 1;
        }
        const std::string url = server->url("/files/installer.exe?v=1");
        const std::string target = folder.file("QXSW_INST.tmp");
        // Its presence decides the route: it is removed for uncut runs and written by set_cut for
        // the cut ones.
        const std::string marker = installer + ".cut";
        const double mib = static_cast<double>(fs::file_size(installer)) / (1024.0 * 1024.0);
        std::printf("installer: %.0f MiB signed, over HTTPS from 127.0.0.1; the cut route breaks every %.0f MiB; "
                    "%d rounds, alternating\n",
                    mib, static_cast<double>(cut) / (1024.0 * 1024.0), rounds);
        // Untimed: the server hashes the file for its tag once, here.
        ::unlink(marker.c_str());
        // This also tries out the certificates, the signature and the route before anything is
        // timed, so a broken setup ends here rather than as failed rounds.
        if (!with_resume(url, target).verified) {
            std::fprintf(stderr, "the uncut warm-up download did not verify\n");
            return 1;
        }
        std::vector<double> uncut_s, resumed_s, restarted_s;
        bool restarted_ever_arrived = false;
        for (int round = 1; round <= rounds; ++round) {
            ::unlink(marker.c_str());
            Run uncut = with_resume(url, target);
            // Written again in each round because it was removed for the uncut run; both runs
            // below share it.
            set_cut(marker, cut);
            Run resumed = with_resume(url, target);
            Run restarted = without_resume(url, target);
            print("uncut route", round, uncut);
            print("cut, with resume", round, resumed);
            print("cut, without resume", round, restarted);
            // The run without resume is left out, as not arriving is its expected result.
            if (!uncut.verified || !resumed.verified)
                exit_code = 1;
            restarted_ever_arrived = restarted_ever_arrived || restarted.verified;
            uncut_s.push_back(uncut.seconds);
            resumed_s.push_back(resumed.seconds);
            restarted_s.push_back(restarted.seconds);
        }
        const double uncut = median(uncut_s);
        const double resumed = median(resumed_s);
        std::printf("median to a verified installer: uncut %.2f s, cut with resume %.2f s (%.2f x uncut)\n", uncut,
                    resumed, resumed / uncut);
        if (restarted_ever_arrived)
            std::printf("cut without resume: median %.2f s\n", median(restarted_s));
        else
            std::printf("cut without resume: never arrives (%d attempts of %.0f MiB each, %.2f s median, given up)\n",
                        kAttemptLimit, static_cast<double>(cut) / (1024.0 * 1024.0), median(restarted_s));
    }
    // The block above has ended, so the server object is destroyed before the cleanups run and
    // before libcurl is shut down.
    util::run_cleanups();
    curl_global_cleanup();
    return exit_code;
}
