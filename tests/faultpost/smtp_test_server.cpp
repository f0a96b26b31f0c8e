/*
 * Runs a Python SMTP server as a child process and reads back what it received. Starting it builds
 * the command line from the options, waits for the word "ready" and hands out an object that owns
 * the storage folder, the process and the port. From then on both sides meet only in that folder,
 * where mails and envelopes are numbered from 1. A second script takes a stored mail apart into
 * named fields.
 */
#include "smtp_test_server.h"

#include "net.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

using namespace std::chrono_literals;

namespace faultpost_test {
namespace {

// The system's Python, where Debian's aiosmtpd is installed.
constexpr char kPython[] = "/usr/bin/python3";

// Two digits make one byte, so "3d0a" gives an equals sign and a line feed. A single digit left
// over at the end is dropped.
std::string from_hex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace

std::optional<SmtpTestServer> SmtpTestServer::start(const SmtpServerOptions& options)
{
    auto store = std::make_unique<testsupport::TempDir>();
    const std::uint16_t port = options.port != 0 ? options.port : testsupport::free_tcp_port();
    std::vector<std::string> argv = {kPython, FAULTPOST_SMTP_SERVER_SCRIPT, "--port", std::to_string(port),
                                     "--store", store->path()};
    if (!options.cert_file.empty())
        argv.insert(argv.end(), {"--cert", options.cert_file, "--key", options.key_file});
    if (!options.login.empty())
        argv.insert(argv.end(), {"--login", options.login, "--password", options.password});
    if (options.plain_login)
        argv.push_back("--plain-login");
    if (options.implicit_tls)
        argv.push_back("--implicit-tls");
    testsupport::ChildProcess::Options child_options;
    child_options.capture_stdout = true;
    child_options.quiet_stderr = options.port != 0;  // a taken port is reported by the caller
    auto process = testsupport::ChildProcess::start(argv, child_options);
    if (!process)
        return std::nullopt;
    // Waiting for this line keeps a client from connecting before the server listens. Any other
    // line, or none within 30 s, counts as a failed start.
    auto line = process->read_line(30s);
    if (!line || *line != "ready")
        return std::nullopt;
    return SmtpTestServer(std::move(store), std::move(*process), port);
}

std::vector<std::string> SmtpTestServer::stored_messages() const
{
    std::vector<std::string> files;
    // Stops at the first number without a file, so the names must follow one another without a
    // gap.
    for (int n = 1;; ++n) {
        const std::string file = store_->file("message-" + std::to_string(n) + ".eml");
        if (!std::filesystem::exists(file))
            break;
        files.push_back(file);
    }
    return files;
}

int SmtpTestServer::login_attempts() const
{
    const std::string attempts = testsupport::read_file(store_->file("login-attempts"));
    // The server adds a line per attempt, so the line feeds are the count, and empty content gives
    // 0.
    return static_cast<int>(std::count(attempts.begin(), attempts.end(), '\n'));
}

std::string SmtpTestServer::envelope(int n) const
{
    return testsupport::read_file(store_->file("message-" + std::to_string(n) + ".envelope"));
}

std::map<std::string, std::string> read_stored_mail(const std::string& message_file)
{
    std::string output;
    std::map<std::string, std::string> fields;
    // A mail the script cannot read gives an empty map instead of an error.
    if (testsupport::run_command({kPython, FAULTPOST_READ_MAIL_SCRIPT, message_file}, &output) != 0)
        return fields;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Values are written in hex, so one that holds an equals sign or a line break cannot upset
        // this split.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = from_hex(line.substr(equals + 1));
    }
    return fields;
}

} // namespace faultpost_test
