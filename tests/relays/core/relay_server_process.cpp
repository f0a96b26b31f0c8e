/*
 * Runs the relay server as a child process for tests and gives them small helpers to talk to it
 * and to read its log. The options become a settings file, the server is started on port 0 so that
 * the system picks a free port, and the real ports are read from the lines it prints. Those lines
 * are expected in a fixed order: the plain listener, then TLS, then the health check. A line that
 * is late or different makes the start fail with an empty result.
 */
#include "relay_server_process.h"

#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

std::string relay_server_program()
{
    return QU_RELAY_SERVER;
}

std::optional<TestSocket> greeted_client(const std::string& source, uint16_t port, const std::string& prefix,
                                         int* method)
{
    auto socket = TestSocket::connect_from(source, port, std::chrono::seconds(5));
    // The greeting is version 5, one method offered, and method 2, which is user name and
    // password.
    if (!socket || !socket->send(prefix + std::string{5, 1, 2}))
        return std::nullopt;
    std::string answer = socket->receive(2);
    // Set before the answer is judged, so a caller also learns of a refusal. It is left untouched
    // when connecting or sending fails.
    if (method)
        *method = answer.size() == 2 ? static_cast<unsigned char>(answer[1]) : -1;
    if (answer != std::string{5, 2})
        return std::nullopt;
    return socket;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search goes on behind each match, so matches do not overlap: "aa" is found twice in
    // "aaaa". The part must not be empty.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::optional<RelayServerProcess> start_relay_server(const std::string& folder, const RelayServerOptions& options)
{
    std::string settings = "[Settings]\nuser=" + options.user + "\npassword=" + options.password + "\n";
    // The server does not serve as root.
    if (::geteuid() == 0 && !options.run_as.empty())
        settings += "run_as=" + options.run_as + "\n";
    if (!options.allowed_destinations.empty())
        settings += "allowed_destinations=" + options.allowed_destinations + "\n";
    if (!options.allowed_networks.empty())
        settings += "allowed_networks=" + options.allowed_networks + "\n";
    const bool tls = !options.tls_certificate_file.empty();
    if (tls)
        settings += "tls_listen_port=0\ntls_certificate_file=" + options.tls_certificate_file +
                    "\ntls_key_file=" + options.tls_key_file + "\n";
    for (const std::string& line : options.settings)
        settings += line + "\n";
    std::string path = folder + "/relay_server.ini";
    if (!write_file(path, settings) || ::chmod(path.c_str(), 0600) != 0)
        return std::nullopt;
    std::vector<std::string> argv;
    if (!options.hosts_file.empty())
        argv = {QU_WITH_PRIVATE_HOSTS_PROGRAM, options.hosts_file};
    // With a hosts file, the wrapper program comes first and gets the server's command line as its
    // arguments.
    argv.insert(argv.end(), {relay_server_program(), "--settings", path, "--listen", "127.0.0.1:0"});
    ChildProcess::Options child_options;
    child_options.capture_stdout = true;
    child_options.stderr_fd = options.stderr_fd;
    if (options.stderr_fd < 0)
        child_options.stderr_path = folder + "/relay_server.log";
    std::optional<ChildProcess> child = ChildProcess::start(argv, child_options);
    if (!child)
        return std::nullopt;
    // The line also tells that the server is listening, so a test can connect as soon as this
    // function returns.
    std::optional<std::string> line = child->read_line(std::chrono::seconds(10));
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0)
        return std::nullopt;
    uint16_t port = static_cast<uint16_t>(std::stoi(line->substr(prefix.size())));
    uint16_t tls_port = 0;
    if (tls) {
        const std::string tls_prefix = "listening for TLS on 127.0.0.1:";
        line = child->read_line(std::chrono::seconds(10));
        if (!line || line->rfind(tls_prefix, 0) != 0)
            return std::nullopt;
        tls_port = static_cast<uint16_t>(std::stoi(line->substr(tls_prefix.size())));
    }
    uint16_t health_port = 0;
    for (const std::string& setting : options.settings) {
        // No line is awaited when the health check is set to off.
        if (!setting.starts_with("health_listen_port=") || setting.ends_with("=off"))
            continue;
        const std::string health_prefix = "health check on 127.0.0.1:";
        line = child->read_line(std::chrono::seconds(10));
        if (!line || line->rfind(health_prefix, 0) != 0)
            return std::nullopt;
        health_port = static_cast<uint16_t>(std::stoi(line->substr(health_prefix.size())));
    }
    // The log path is empty when the caller gave its own descriptor for standard error.
    return RelayServerProcess{std::move(*child), port, tls_port, health_port, child_options.stderr_path};
}

} // namespace testsupport
