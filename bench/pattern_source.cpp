/*
 * Serves the test pattern over loopback TCP: a client sends an eight-byte count and gets that many
 * bytes back, followed by the end of the stream. An acceptor thread polls the listener together
 * with an eventfd and gives each connection a sender thread of its own; the senders share one
 * pattern block that they only read. The destructor writes to the eventfd and then joins the
 * acceptor before the senders, because the acceptor is what adds to their list.
 */
#include "pattern_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace relaybench {
namespace {

constexpr size_t kSendSpan = 251 * 4096;  // about 1 MiB, a whole number of periods
constexpr int kSendTimeoutSeconds = 30;

// Loops because recv may return fewer bytes than asked for. False means the peer closed, an error
// occurred or the timeout ran out, possibly with part of the target filled.
bool receive_exactly(int fd, char* target, size_t count)
{
    while (count > 0) {
        const ssize_t got = ::recv(fd, target, count, 0);
        if (got <= 0)
            return false;
        target += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

// Binds to port 0, so the kernel picks a free port, and reads the choice back into `port`, which
// is set only on success. `flags` is added to the socket type.
platform::UniqueFd listen_on_loopback(int flags, uint16_t& port, std::string& error)
{
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), SOMAXCONN) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = std::string("listening socket: ") + std::strerror(errno);
        return {};
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::unique_ptr<PatternSource> PatternSource::start(std::string& error)
{
    uint16_t port = 0;
    platform::UniqueFd listener = listen_on_loopback(0, port, error);
    if (!listener)
        return nullptr;
    platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (!stop) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<PatternSource> source(new PatternSource(std::move(listener), std::move(stop), port));
    // Started once the object is fully built. The thread holds a plain pointer to it, which stays
    // valid because the destructor joins the thread.
    source->acceptor_ = std::thread([self = source.get()] { self->accept_clients(); });
    return source;
}

PatternSource::PatternSource(platform::UniqueFd listener, platform::UniqueFd stop, uint16_t port)
    : listener_(std::move(listener)), stop_(std::move(stop)), port_(port), pattern_(kSendSpan)
{
}

PatternSource::~PatternSource()
{
    const uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) != sizeof one)
        ::shutdown(listener_.get(), SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    for (std::thread& sender : senders_)
        sender.join();
}

void PatternSource::accept_clients()
{
    for (;;) {
        pollfd watched[] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        // An interrupted poll goes on: `revents` still holds the zeros set above, so both checks
        // below pass it by and the loop polls again.
        if (::poll(watched, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the listener, so a stop wins over a client that is waiting at the same
        // moment.
        if (watched[1].revents != 0)
            return;
        if (watched[0].revents == 0)
            continue;
        platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            continue;
        std::lock_guard<std::mutex> hold(senders_lock_);
        // The lambda is mutable so that it can move the descriptor on to serve(), which closes it
        // on return.
        senders_.emplace_back([this, fd = std::move(client)]() mutable { serve(std::move(fd)); });
    }
}

void PatternSource::serve(platform::UniqueFd client) const
{
    // A stalled client makes a blocked send or recv fail after 30 seconds, so it cannot hold up
    // the join in the destructor for good.
    const timeval limit{kSendTimeoutSeconds, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    unsigned char request[8];
    if (!receive_exactly(client.get(), reinterpret_cast<char*>(request), sizeof request))
        return;
    uint64_t remaining = 0;
    // The most significant byte comes first: six zero bytes, then 1 and 0, ask for 256 bytes.
    for (unsigned char byte : request)
        remaining = remaining << 8 | byte;
    uint64_t offset = 0;
    while (remaining > 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(remaining, pattern_.span()));
        // send may take only part of the span; the offset moves by what was taken, so the pattern
        // continues without a gap. MSG_NOSIGNAL turns a closed connection into an error instead of
        // a SIGPIPE that would end the process.
        const ssize_t sent = ::send(client.get(), pattern_.at(offset), count, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        offset += static_cast<uint64_t>(sent);
        remaining -= static_cast<uint64_t>(sent);
    }
    ::shutdown(client.get(), SHUT_WR);
    // Waits for the client to close first, so the closing side's
    // TIME_WAIT is the client's and this port stays free of them.
    char drain[256];
    while (::recv(client.get(), drain, sizeof drain, 0) > 0) {
    }
}

} // namespace relaybench
