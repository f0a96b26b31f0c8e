#include "relays/programs_common/kcptun_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace relays::programs {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartAttempts = 3;
constexpr auto kProbeInterval = std::chrono::milliseconds(20);

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t free_local_port()
{
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool accepts_connections(uint16_t port)
{
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return socket && ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// fork + exec, so the child can ask for SIGKILL when its parent ends before
// it runs kcptun. Everything the child touches is prepared before fork; the
// child itself makes only async-signal-safe calls.
platform::ChildProcess spawn_tied_child(const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& environment, std::string& error)
{
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    platform::UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device) {
        error = std::string("/dev/null: ") + std::strerror(errno);
        return {};
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return {};
    }
    if (pid == 0) {
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        // Its output could echo its settings: it goes nowhere.
        if (::dup2(null_device.get(), 0) < 0 || ::dup2(null_device.get(), 1) < 0 || ::dup2(null_device.get(), 2) < 0)
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    platform::UniqueFd pidfd(::pidfd_open(pid, 0));
    if (!pidfd) {
        error = std::string("pidfd_open: ") + std::strerror(errno);
        ::kill(pid, SIGKILL);
        return {};
    }
    return platform::ChildProcess(std::move(pidfd), pid);
}

} // namespace

std::unique_ptr<KcptunClient> KcptunClient::start(const KcptunSettings& settings,
                                                  std::chrono::milliseconds ready_timeout, std::string& error)
{
    if (settings.program.empty() || settings.program.front() != '/') {
        error = "kcptun-client must be named by its full path";
        return nullptr;
    }
    if (::access(settings.program.c_str(), X_OK) != 0) {
        error = settings.program + " cannot be run: " + std::strerror(errno);
        return nullptr;
    }
    // A port taken by someone else between our look and kcptun's bind makes
    // kcptun end at once: then try another.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        std::unique_ptr<KcptunClient> client(new KcptunClient);
        client->local_port_ = free_local_port();
        if (client->local_port_ == 0) {
            error = "no free local port for kcptun-client";
            return nullptr;
        }
        // Only options that need no match on the server side: the quicker
        // retransmission profile and a receive window that keeps a download
        // from waiting on acknowledgements (the default 512 packets caps it
        // near 13 MiB/s on loopback).
        // An IPv6 address goes in brackets, as host:port needs.
        const bool ipv6 = settings.server_host.find(':') != std::string::npos;
        const std::string server = ipv6 ? "[" + settings.server_host + "]" : settings.server_host;
        const std::vector<std::string> arguments = {
            settings.program, "-l", "127.0.0.1:" + std::to_string(client->local_port_),
            "-r", server + ":" + std::to_string(settings.server_port),
            "--quiet", "--mode", "fast3", "--rcvwnd", "2048"};
        client->child_ = spawn_tied_child(arguments, {"KCPTUN_KEY=" + settings.key}, error);
        if (!client->child_)
            return nullptr;
        client->ended_.reset(::pidfd_open(client->child_.pid(), 0));
        const auto deadline = Clock::now() + ready_timeout;
        bool ended = false;
        while (Clock::now() < deadline) {
            if (client->child_.wait_for_exit(std::chrono::milliseconds(0))) {
                ended = true;
                break;
            }
            if (accepts_connections(client->local_port_))
                return client;
            std::this_thread::sleep_for(kProbeInterval);
        }
        if (!ended) {
            error = "kcptun-client did not listen within " + std::to_string(ready_timeout.count()) + " ms";
            return nullptr;
        }
        error = "kcptun-client ended at once";
    }
    return nullptr;
}

KcptunClient::~KcptunClient()
{
    child_.kill();
}

} // namespace relays::programs
