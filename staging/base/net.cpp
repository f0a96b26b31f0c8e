#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace testsupport {
namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Whether 127.0.0.1:`port` can be bound now (`port` 0: any), and the port.
uint16_t bindable(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr = loopback(port);
    socklen_t len = sizeof addr;
    uint16_t bound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        bound = ntohs(addr.sin_port);
    ::close(fd);
    return bound;
}

// The first port of the range the kernel takes source ports from.
unsigned ephemeral_range_start()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    return in >> low ? low : 32768;
}

// Where test processes note the ports they hand out, one locked file each.
constexpr const char* kReservations = "/tmp/qu-test-ports";

// Reserves `port` for as long as this process lives: false when another
// process (or this one) holds it. Peers such as HAProxy bind with
// SO_REUSEPORT, so two tests given one port would share its connections
// without an error; the lock keeps tests that run side by side apart. A
// folder that cannot be used reserves nothing, and says yes.
bool reserve(uint16_t port)
{
    ::mkdir(kReservations, 01777);
    std::string path = std::string(kReservations) + "/" + std::to_string(port);
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Left open on purpose: the lock goes when the process ends, however it
    // ends.
    return true;
}

} // namespace

uint16_t free_tcp_port()
{
    // Below the kernel's source-port range: a port from inside it can be
    // taken by any outgoing connection on the machine (and tests make many)
    // before the peer it is meant for binds it.
    unsigned high = ephemeral_range_start();
    if (high > 2048) {
        unsigned low = high > 16384 + 1024 ? high - 16384 : 1024;
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<unsigned> ports(low, high - 1);
        for (int tries = 0; tries < 256; ++tries) {
            auto port = static_cast<uint16_t>(ports(pick));
            if (bindable(port) && reserve(port))
                return port;
        }
    }
    return bindable(0);
}

bool wait_for_tcp_port(uint16_t port, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(port);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace testsupport
