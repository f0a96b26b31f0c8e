/*
 * Starts the test HTTP server as a child process, learns its port from the first line of its
 * standard output, and reads back its log of sent answers. The options become command line flags,
 * and the running child moves into the returned object, which forms URLs from the port and the TLS
 * choice. Reading the log needs only its path, not a server object.
 */
#include "test_http_server.h"

#include <cstdlib>
#include <fstream>

namespace testsupport {

std::optional<TestHttpServer> TestHttpServer::start(const TestCertificates* certificates, const Options& server_options)
{
    std::vector<std::string> argv = {QU_HTTPS_TEST_SERVER};
    if (certificates)
        argv.insert(argv.end(), {"--cert", certificates->cert_file, "--key", certificates->key_file});
    else
        argv.push_back("--plain");
    if (!server_options.root.empty())
        argv.insert(argv.end(), {"--root", server_options.root});
    if (!server_options.request_log.empty())
        argv.insert(argv.end(), {"--log", server_options.request_log, "--sent-log", server_options.request_log + ".sent"});
    ChildProcess::Options options;
    options.capture_stdout = true;
    auto process = ChildProcess::start(argv, options);
    if (!process)
        return std::nullopt;
    // The server prints its port once it listens.
    auto line = process->read_line(std::chrono::seconds(10));
    if (!line || line->rfind("PORT ", 0) != 0)
        return std::nullopt;
    // For "PORT 43127" this skips five characters and parses 43127; text without digits parses as
    // 0, which is rejected below.
    const auto port = static_cast<uint16_t>(std::strtoul(line->c_str() + 5, nullptr, 10));
    if (port == 0)
        return std::nullopt;
    return TestHttpServer(std::move(*process), port, certificates != nullptr);
}

std::vector<SentAnswer> sent_answers(const std::string& request_log)
{
    std::vector<SentAnswer> out;
    std::ifstream log(request_log + ".sent");
    SentAnswer entry;
    // Reading ends at the first entry that does not parse, and a log that cannot be opened gives
    // an empty list.
    while (log >> entry.status >> entry.range_start >> entry.body_bytes)
        out.push_back(entry);
    return out;
}

std::string TestHttpServer::url(const std::string& path, const std::string& host) const
{
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

} // namespace testsupport
