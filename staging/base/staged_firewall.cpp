/*
 * Imitates two kinds of network trouble with real TCP sockets. The dropping listener needs no
 * thread: it fills its own accept queue once and then just holds both sockets open. The forwarder
 * runs an acceptor thread that starts one more thread per client, and each of those waits out the
 * delay, connects to the target and copies bytes. A stop reaches these threads in two ways, the
 * flag with its condition variable for the ones in the delay and a pipe for the ones in poll.
 */
#include "staged_firewall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

bool fill_address(const std::string& address, uint16_t port, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

platform::UniqueFd listen_on(const std::string& address, uint16_t port, int backlog, std::string& error)
{
    sockaddr_in where{};
    if (!fill_address(address, port, where)) {
        error = "not an IPv4 address: " + address;
        return {};
    }
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    // The chain ends at the first call that fails, so the errno in the message belongs to that
    // call. SO_REUSEADDR lets the bind succeed while old connections on the port are still in
    // TIME_WAIT.
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return {};
    }
    return fd;
}

platform::UniqueFd connect_to(const std::string& address, uint16_t port)
{
    sockaddr_in where{};
    if (!fill_address(address, port, where))
        return {};
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
        return {};
    return fd;
}

} // namespace

std::optional<DroppingListener> DroppingListener::start(const std::string& address, uint16_t port, std::string& error)
{
    DroppingListener dropping;
    // A backlog of 0 holds one connection: the filler's. Its handshake
    // completes (the queue was empty); the next SYN finds the queue full.
    dropping.listener_ = listen_on(address, port, 0, error);
    if (!dropping.listener_)
        return std::nullopt;
    // connect returns when the kernel has finished the handshake, without an accept, so the queue
    // is already full when start returns.
    dropping.filler_ = connect_to(address, port);
    if (!dropping.filler_) {
        error = "cannot fill the accept queue of " + address + ":" + std::to_string(port);
        return std::nullopt;
    }
    return dropping;
}

DelayedForwarder::DelayedForwarder(uint16_t target_port, std::chrono::milliseconds delay)
    : target_port_(target_port), delay_(delay)
{
}

std::unique_ptr<DelayedForwarder> DelayedForwarder::start(const std::string& address, uint16_t port,
                                                          uint16_t target_port, std::chrono::milliseconds delay,
                                                          std::string& error)
{
    std::unique_ptr<DelayedForwarder> forwarder(new DelayedForwarder(target_port, delay));
    forwarder->listener_ = listen_on(address, port, 64, error);
    int pipe_fds[2];
    if (!forwarder->listener_ || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        // listen_on writes its own reason, so an empty text here means that pipe2 failed.
        if (error.empty())
            error = "no pipe for the forwarder";
        return nullptr;
    }
    forwarder->stop_read_.reset(pipe_fds[0]);
    forwarder->stop_write_.reset(pipe_fds[1]);
    // Started last, because the loop reads the listener and the pipe at once. The raw pointer
    // stays valid: the object is on the heap and its destructor joins the thread.
    forwarder->acceptor_ = std::thread([raw = forwarder.get()] { raw->accept_loop(); });
    return forwarder;
}

DelayedForwarder::~DelayedForwarder()
{
    {
        // Set under the lock so that a thread between testing the flag and going to sleep cannot
        // miss the notification.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    stopped_.notify_all();
    (void)!::write(stop_write_.get(), "x", 1);  // wakes every poll: the pipe stays readable
    // The acceptor ends before the list is taken, so no connection can be added afterwards. It is
    // not joinable when start failed before creating it.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> connections;
    {
        // The threads are joined outside the lock: one still in wait_until needs the lock to
        // return, and joining it while holding the lock would hang.
        std::lock_guard guard(lock_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections)
        connection.join();
}

bool DelayedForwarder::wait_until(std::chrono::steady_clock::time_point until)
{
    std::unique_lock guard(lock_);
    // The inner wait returns the flag's value, so a time-out gives false and this function true:
    // the delay ran its full length.
    return !stopped_.wait_until(guard, until, [this] { return stopping_; });
}

void DelayedForwarder::accept_loop()
{
    for (;;) {
        std::array<pollfd, 2> fds{{{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
        // After EINTR both revents are still 0, and the tests below lead to another round.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            continue;
        // The flag is tested and the thread added under one lock, so a client accepted during the
        // stop gets no thread.
        std::lock_guard guard(lock_);
        if (stopping_)
            return;
        // The descriptor travels as a plain int and is wrapped again in the new thread, which then
        // owns it. Finished threads stay in the list until the destructor joins them.
        connections_.emplace_back([this, fd = client.release()] { forward(platform::UniqueFd(fd)); });
    }
}

void DelayedForwarder::forward(platform::UniqueFd client)
{
    // The client is already connected; what it sends during the delay waits in the socket's
    // buffer.
    if (!wait_until(std::chrono::steady_clock::now() + delay_))
        return;
    platform::UniqueFd server = connect_to("127.0.0.1", target_port_);
    if (!server)
        return;
    std::array<char, 16384> buffer;
    for (;;) {
        std::array<pollfd, 3> fds{{{client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents)
            return;
        for (int side = 0; side < 2; ++side) {
            // Any event counts, not just POLLIN: after a hang-up or an error the read below
            // returns 0 or fails, and that ends the connection.
            if (!fds[side].revents)
                continue;
            const int from = fds[side].fd;
            const int to = side == 0 ? server.get() : client.get();
            const ssize_t got = ::read(from, buffer.data(), buffer.size());
            // End of input on one side ends both directions.
            if (got <= 0)
                return;
            // send may take less than it is given: with 16384 bytes read and 10000 sent, the next
            // round starts at offset 10000 with 6384 left. MSG_NOSIGNAL turns a closed peer into
            // an error instead of a SIGPIPE that would end the test process.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t now = ::send(to, buffer.data() + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
                if (now <= 0)
                    return;
                sent += now;
            }
        }
    }
}

} // namespace testsupport
