/*
 * Starts tinyproxy, Dante or microsocks as a child process and returns it with its port once
 * something listens there. Each starter passes a lambda to start_on_free_port, which picks the
 * port, has the lambda launch the proxy on it and then waits. Since the port changes between
 * attempts, whatever names it is built inside the lambda. An empty result means that no proxy came
 * up.
 */
#include "proxy_peers.h"

#include "net.h"
#include "temp_dir.h"

#include <functional>

namespace testsupport {
namespace {

constexpr int kAttempts = 5;

// Starts a proxy on a port that was free a moment ago and waits until it
// listens; another process may take the port in between, so it tries again
// on a fresh port when the proxy does not come up.
std::optional<ProxyPeer> start_on_free_port(const std::function<std::optional<ChildProcess>(uint16_t)>& launch)
{
    // An attempt that finds no port counts too. Five attempts of 10 seconds each can add up to
    // about 50 seconds of waiting.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const uint16_t port = free_tcp_port();
        if (port == 0)
            continue;
        auto process = launch(port);
        // A launch that fails outright ends the search, since another port would not mend an
        // unwritable folder.
        if (!process)
            return std::nullopt;
        if (wait_for_tcp_port(port, std::chrono::seconds(10)))
            return ProxyPeer{std::move(*process), port};
    }
    return std::nullopt;
}

ChildProcess::Options quiet()
{
    ChildProcess::Options options;
    options.quiet_stderr = true;
    return options;
}

} // namespace

std::optional<ProxyPeer> start_tinyproxy(const std::string& folder, const std::string& user,
                                         const std::string& password, const std::vector<uint16_t>& connect_ports)
{
    return start_on_free_port([&](uint16_t port) -> std::optional<ChildProcess> {
        // Written anew on each attempt, as it holds the port. The file name is fixed, so a second
        // tinyproxy in the same folder overwrites it.
        std::string config = "Port " + std::to_string(port) +
                             "\nListen 127.0.0.1\nBind " + std::string(kTinyproxySourceAddress) + "\nTimeout 60\nMaxClients 64\nAllow 127.0.0.1\nLogLevel Critical\n";
        if (!user.empty())
            config += "BasicAuth " + user + " " + password + "\n";
        // Ports {443} give the single line "ConnectPort 443"; an empty list adds no line, which
        // leaves CONNECT open to other ports.
        for (uint16_t allowed : connect_ports)
            config += "ConnectPort " + std::to_string(allowed) + "\n";
        const std::string path = folder + "/tinyproxy.conf";
        if (!write_file(path, config))
            return std::nullopt;
        // -d: stay in the foreground.
        return ChildProcess::start({"tinyproxy", "-d", "-c", path}, quiet());
    });
}

std::optional<ProxyPeer> start_dante(const std::string& folder)
{
    return start_on_free_port([&](uint16_t port) -> std::optional<ChildProcess> {
        // The log goes to stderr, which quiet() silences. The socks rule passes only the connect
        // command over TCP, from loopback clients.
        const std::string config = "logoutput: stderr\n"
                                   "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
                                   "external: " + std::string(kDanteSourceAddress) + "\n"
                                   "clientmethod: none\n"
                                   "socksmethod: none\n"
                                   "user.privileged: root\n"
                                   "user.unprivileged: root\n"
                                   "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                                   "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n  protocol: tcp\n}\n";
        const std::string path = folder + "/danted.conf";
        if (!write_file(path, config))
            return std::nullopt;
        // Without -D danted stays in the foreground; -N 1: one process per role.
        return ChildProcess::start({"danted", "-f", path, "-p", folder + "/danted.pid", "-N", "1"}, quiet());
    });
}

std::optional<ProxyPeer> start_microsocks(const std::string& user, const std::string& password,
                                          const std::string& hosts_file)
{
    return start_on_free_port([&](uint16_t port) -> std::optional<ChildProcess> {
        std::vector<std::string> argv;
        // The wrapper and its file must come first, with the microsocks command as what follows
        // them; without a hosts file the command runs directly.
        if (!hosts_file.empty())
            argv = {QU_WITH_PRIVATE_HOSTS, hosts_file};
        argv.insert(argv.end(),
                    {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-b", kMicrosocksSourceAddress, "-u", user, "-P", password});
        return ChildProcess::start(argv, quiet());
    });
}

} // namespace testsupport
