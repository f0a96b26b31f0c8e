/*
 * Starts the relay server and kcptun-server as child processes and returns each once it is seen to
 * listen. The two are awaited differently: the relay server prints the ports it got, which are
 * read from its stdout, while for kcptun-server a port is chosen beforehand and then probed until
 * it is taken. The relay server has to be started first when both are used, because kcptun-server
 * is given its port on the command line.
 */
#include "relay_peers.h"

#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace relaytest {
namespace {

using namespace std::chrono_literals;

sockaddr_in udp_address(const std::string& host, uint16_t port)
{
    // Zeroed first, so the fields not set here hold no stray bytes. The host must be a dotted IPv4
    // address, as inet_pton resolves no names.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// A UDP port of `host` that was free a moment ago.
uint16_t free_udp_port(const std::string& host)
{
    platform::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = udp_address(host, 0);
    socklen_t length = sizeof address;
    // Binding port 0 makes the kernel pick a port, and getsockname reads it back into the address.
    // A result of 0 stands for failure.
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// True while something has `port` bound on UDP `host`.
bool udp_port_taken(const std::string& host, uint16_t port)
{
    platform::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = udp_address(host, port);
    return socket && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
}

} // namespace

std::optional<RunningPeer> start_relay_server(const RelayLogin& login, const RelayDestinations& destinations,
                                              const std::string& hosts_file, const std::string& log_file,
                                              const RelayTls& tls, const std::string& listen,
                                              const std::vector<std::string>& settings)
{
    std::vector<std::string> argv;
    if (!hosts_file.empty())
        argv = {QU_WITH_PRIVATE_HOSTS, hosts_file};
    argv.insert(argv.end(), {QU_RELAY_SERVER, "--listen", listen});
    testsupport::ChildProcess::Options options;
    // The loop at the end reads the listening lines from stdout, so without the capture no port
    // would become known.
    options.capture_stdout = true;
    options.stderr_path = log_file;
    options.quiet_stderr = log_file.empty();
    // Every client of the relay programs, kcptun-server's included, comes
    // from 127.0.0.1 here, standing for many users: the limit per address
    // is lifted above them all (the benchmark downloads 64 at once).
    options.env_overrides = {"QUPDATE_RELAY_USER=" + login.user, "QUPDATE_RELAY_PASSWORD=" + login.password,
                             "QUPDATE_RELAY_ALLOWED_DESTINATIONS=" + destinations.names,
                             "QUPDATE_RELAY_ALLOWED_NETWORKS=" + destinations.networks,
                             "QUPDATE_RELAY_MAX_CONNECTIONS_PER_ADDRESS=4096"};
    // The server does not serve as root.
    if (::geteuid() == 0)
        options.env_overrides.push_back("QUPDATE_RELAY_RUN_AS=nobody");
    // The certificate file alone decides whether there is a TLS listener; the loop below waits for
    // a TLS port on the same condition.
    if (!tls.certificate_file.empty())
        options.env_overrides.insert(options.env_overrides.end(),
                                     {"QUPDATE_RELAY_TLS_LISTEN_ADDRESS=" + tls.listen_address,
                                      "QUPDATE_RELAY_TLS_LISTEN_PORT=" + std::to_string(tls.listen_port),
                                      "QUPDATE_RELAY_TLS_CERTIFICATE_FILE=" + tls.certificate_file,
                                      "QUPDATE_RELAY_TLS_KEY_FILE=" + tls.key_file});
    // Each setting as the variable the server reads it from.
    bool health = false;
    for (const std::string& setting : settings) {
        // "health_listen_port=0" becomes "QUPDATE_RELAY_HEALTH_LISTEN_PORT=0": the name is put in
        // capitals and the rest is appended from the '=' on. A setting must contain '=', because
        // substr throws when given npos.
        const size_t equals = setting.find('=');
        std::string name = setting.substr(0, equals);
        // Compared before the name is put in capitals. Once set, the flag makes the loop below
        // wait for the health port as well.
        health = health || name == "health_listen_port";
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        options.env_overrides.push_back("QUPDATE_RELAY_" + name + setting.substr(equals));
    }
    auto process = testsupport::ChildProcess::start(argv, options);
    if (!process)
        return std::nullopt;
    // "listening on 127.0.0.1:PORT", then "listening for TLS on
    // ADDRESS:PORT" with a TLS listener.
    auto port_of = [](const std::string& line) {
        size_t colon = line.rfind(':');
        int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
        return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : uint16_t{0};
    };
    RunningPeer peer{std::move(*process), 0, 0};
    // The 10 seconds apply to each line, not to the whole start. When no further line comes, the
    // loop ends and the start has failed.
    while (std::optional<std::string> line = peer.process.read_line(10s)) {
        // rfind with position 0 is a prefix test. Lines of other kinds are skipped.
        if (line->rfind("listening on ", 0) == 0)
            peer.port = port_of(*line);
        else if (line->rfind("listening for TLS on ", 0) == 0)
            peer.tls_port = port_of(*line);
        else if (line->rfind("health check on ", 0) == 0)
            peer.health_port = port_of(*line);
        else
            continue;
        // The ports may be announced in whatever order; the peer is returned once each expected
        // one is known.
        if (peer.port != 0 && (tls.certificate_file.empty() || peer.tls_port != 0) && (!health || peer.health_port != 0))
            return peer;
    }
    return std::nullopt;
}

std::optional<RunningPeer> start_kcptun_server(uint16_t relay_port, const std::string& key,
                                               const std::string& listen_host, const std::string& relay_host,
                                               uint16_t wanted_port)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A wanted port is tried again as it is on each attempt, whereas a free one is picked
        // afresh.
        const uint16_t port = wanted_port != 0 ? wanted_port : free_udp_port(listen_host);
        testsupport::ChildProcess::Options options;
        options.quiet_stderr = true;
        options.env_overrides = {"KCPTUN_KEY=" + key};
        auto process = testsupport::ChildProcess::start(
            {"kcptun-server", "-l", listen_host + ":" + std::to_string(port), "-t",
             relay_host + ":" + std::to_string(relay_port), "--quiet"},
            options);
        if (!process)
            return std::nullopt;
        // Listening on UDP shows only as the port being taken.
        for (int wait = 0; wait < 100; ++wait) {
            // Checked before the port: if another process holds it, kcptun-server exits, and the
            // port alone would look like success. An exit leads to the next attempt; otherwise the
            // probing lasts about 2 seconds, 100 rounds of 20 ms.
            if (process->wait(0ms))
                break;
            if (udp_port_taken(listen_host, port))
                return RunningPeer{std::move(*process), port};
            std::this_thread::sleep_for(20ms);
        }
    }
    return std::nullopt;
}

} // namespace relaytest
