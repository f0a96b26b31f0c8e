#include "job_environment.h"

#include "proxy_peers.h"
#include "test_certificates.h"

#include <curl/curl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;

namespace jobtest {
namespace {

std::unique_ptr<JobEnvironment>& instance()
{
    static std::unique_ptr<JobEnvironment> environment;
    return environment;
}

std::string concatenated(const std::string& a, const std::string& b, const std::string& out)
{
    std::ofstream file(out, std::ios::binary);
    file << testsupport::read_file(a) << testsupport::read_file(b);
    return out;
}

} // namespace

JobEnvironment& JobEnvironment::get()
{
    return *instance();
}

void JobEnvironment::set_up(Relay relay)
{
    // The constructor is private, so std::make_unique could not call it.
    instance().reset(new JobEnvironment(relay));
}

JobEnvironment::JobEnvironment(Relay relay)
{
    curl_global_init(CURL_GLOBAL_ALL);
    fixtures_.emplace();
    fs::create_directories(folder_.file("tls"));
    auto tls = testsupport::make_test_certificates(folder_.file("tls"), "QUpdate Job Test TLS CA", {"localhost"});
    if (!tls) {
        ADD_FAILURE() << "no test certificates";
        return;
    }
    docroot_ = folder_.file("docroot");
    fs::create_directories(docroot_);
    request_log_ = folder_.file("requests.log");
    server_ = testsupport::TestHttpServer::start(&*tls, {docroot_, request_log_});
    relay_ = testsupport::start_microsocks(kRelayUser, kRelayPassword);
    if (!server_ || !relay_) {
        ADD_FAILURE() << "installer server or relay did not start";
        return;
    }
    base_url_ = server_->url("/files/");

    // One bundle trusted for both the server's certificate and the
    // installer's signature, as the tool's single setting has it.
    std::string trusted = concatenated(tls->ca_file, fixtures_->trusted_ca(), folder_.file("trusted.pem"));
    ::setenv("QUPDATE_TRUSTED_CA_FILE", trusted.c_str(), 1);
    ::setenv("QUPDATE_INSTALLER_BASE_URL", base_url_.c_str(), 1);
    const char* relay_host = relay == Relay::Real            ? "127.0.0.1"
                             : relay == Relay::Unresolvable ? "relay.invalid"
                                                            : kSeveralAddressesName;
    ::setenv("QUPDATE_RELAY_SERVER_HOST", relay_host, 1);
    ::setenv("QUPDATE_RELAY_SERVER_PORT", std::to_string(relay_->port).c_str(), 1);
    ::setenv("QUPDATE_RELAY_SERVER_USER", kRelayUser, 1);
    ::setenv("QUPDATE_RELAY_SERVER_PASSWORD", kRelayPassword, 1);
    ::unsetenv("QUPDATE_ACCEPTED_PUBLISHER");
}

void JobEnvironment::clear_docroot()
{
    // Markers are files beside the installer, so they go too: mark_installer() has to follow the
    // serve call it belongs to, or its marker is lost.
    for (const auto& entry : fs::directory_iterator(docroot_))
        fs::remove_all(entry.path());
}

void JobEnvironment::serve_signed_installer()
{
    serve_file(fixtures_->signed_image());
}

void JobEnvironment::serve_file(const std::string& path)
{
    clear_docroot();
    // copy_file() throws if the target exists, so the docroot is emptied first. For the same
    // reason `path` must lie outside the docroot.
    fs::copy_file(path, fs::path(docroot_) / kServerInstaller);
}

void JobEnvironment::serve_not_found()
{
    clear_docroot();
}

void JobEnvironment::serve_broken_connection()
{
    clear_docroot();
    // Only the marker is written, with no installer beside it.
    testsupport::write_file(docroot_ + "/" + kServerInstaller + ".close", "");
}

void JobEnvironment::serve_stalled_answer()
{
    clear_docroot();
    testsupport::write_file(docroot_ + "/" + kServerInstaller + ".stall", "");
}

void JobEnvironment::mark_installer(const std::string& marker, const std::string& text)
{
    testsupport::write_file(docroot_ + "/" + kServerInstaller + "." + marker, text);
}

std::string JobEnvironment::served_installer() const
{
    return docroot_ + "/" + kServerInstaller;
}

void JobEnvironment::forget_requests()
{
    // Opening with trunc empties a log. Both are emptied together so that requests() and sent()
    // count from the same moment.
    std::ofstream truncate(request_log_, std::ios::trunc);
    std::ofstream truncate_sent(request_log_ + ".sent", std::ios::trunc);
}

std::vector<Request> JobEnvironment::requests()
{
    std::vector<Request> out;
    std::ifstream log(request_log_);
    std::string line;
    while (std::getline(log, line)) {
        size_t space = line.find(' ');
        out.push_back({line.substr(0, space), line.substr(space + 1)});
    }
    return out;
}

} // namespace jobtest
