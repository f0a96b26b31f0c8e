/*
 * Accepts TCP connections on a loopback port, opens a second connection to the target port for
 * each, and keeps a copy of the bytes passing either way. One thread accepts; every connection
 * that reaches the target gets two more threads, one per direction, both running carry(). The
 * recordings, sockets and carrier threads are shared under one mutex. Sockets stay in their list
 * until the object is destroyed, which lets the carriers work with plain descriptor numbers.
 * Teardown must stop the accepting thread before it ends the carriers.
 */
#include "recording_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace relaytest {
namespace {

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return; without it SIGPIPE would end the whole test process.
bool send_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

std::unique_ptr<RecordingRelay> RecordingRelay::start(uint16_t target_port)
{
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel choose; getsockname() then overwrites `address` with the port that
    // was bound.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return nullptr;
    std::unique_ptr<RecordingRelay> relay(
        new RecordingRelay(std::move(listener), ntohs(address.sin_port), target_port));
    // Started only once the object is complete. The raw pointer stays valid because the destructor
    // joins this thread before any member goes away.
    relay->acceptor_ = std::thread([raw = relay.get()] { raw->accept_connections(); });
    return relay;
}

RecordingRelay::RecordingRelay(platform::UniqueFd listener, uint16_t port, uint16_t target_port)
    : listener_(std::move(listener)), port_(port), target_port_(target_port)
{
}

RecordingRelay::~RecordingRelay()
{
    // Shutting the listener down wakes the blocked accept.
    ::shutdown(listener_.get(), SHUT_RDWR);
    // With the acceptor gone, no socket or carrier can be added behind the steps that follow.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> carriers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const platform::UniqueFd& socket : sockets_)
            ::shutdown(socket.get(), SHUT_RDWR);
        // Taken out under the lock but joined after it is released: a carrier needs the same mutex
        // to record its last bytes, so joining while holding it could deadlock.
        carriers.swap(carriers_);
    }
    for (std::thread& carrier : carriers)
        carrier.join();
}

std::vector<RecordingRelay::Recording> RecordingRelay::recordings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return recordings_;
}

void RecordingRelay::accept_connections()
{
    for (;;) {
        platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            // A connection dropped before it was accepted does not stop the relay. Other errors,
            // such as the one after the destructor's shutdown, end the loop.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        platform::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in target = loopback(target_port_);
        if (!server || ::connect(server.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
            continue;  // the client sees its connection end
        // Read before the moves below, which leave `client` and `server` empty.
        const int client_fd = client.get();
        const int server_fd = server.get();
        std::lock_guard<std::mutex> lock(mutex_);
        // Carriers get an index rather than a reference, since the vector may move its elements
        // when a later connection is added.
        const size_t connection = recordings_.size();
        recordings_.emplace_back();
        sockets_.push_back(std::move(client));
        sockets_.push_back(std::move(server));
        carriers_.emplace_back([=, this] { carry(client_fd, server_fd, connection, true); });
        carriers_.emplace_back([=, this] { carry(server_fd, client_fd, connection, false); });
    }
}

void RecordingRelay::carry(int from, int to, size_t connection, bool from_client)
{
    char buffer[16384];
    for (;;) {
        ssize_t received = ::recv(from, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        {
            // Recorded before it is sent on, so whatever the receiving side has already seen is in
            // recordings().
            std::lock_guard<std::mutex> lock(mutex_);
            Recording& recording = recordings_[connection];
            (from_client ? recording.from_client : recording.from_server).append(buffer, static_cast<size_t>(received));
        }
        if (!send_all(to, buffer, static_cast<size_t>(received))) {
            ::shutdown(from, SHUT_RD);
            return;
        }
    }
    // The end of one direction passes on as the end of the same direction.
    ::shutdown(to, SHUT_WR);
}

} // namespace relaytest
