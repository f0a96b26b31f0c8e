/*
 * Runs name lookups on up to four detached threads and hands the results back through an eventfd.
 * resolve() queues a request and starts or wakes a worker; the worker stores its result and writes
 * to the eventfd, which stays readable until take_results() drains it. Results arrive in the order
 * the lookups finish, so the ticket is what ties one to its request. The two free functions run
 * the same lookup on the caller's own thread.
 */
#include "relays/core/name_resolver.h"

#include "platform/unique_fd.h"

#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace relays {
namespace {

constexpr size_t kMostWorkers = 4;

std::vector<SocketAddress> lookup(const std::string& host, uint16_t port, int family, int flags,
                                  std::string& error)
{
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    std::vector<SocketAddress> addresses;
    if (result != 0) {
        error = ::gai_strerror(result);
        return addresses;
    }
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(list);
    if (addresses.empty())
        error = "no address";
    return addresses;
}

} // namespace

// State shared by the resolver and its workers. The mutex guards the queue, the results, both
// counters and `stopping`.
struct NameResolver::Shared {
    struct Request {
        uint64_t ticket;
        std::string host;
        uint16_t port;
        int family;
    };

    platform::UniqueFd event{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Request> requests;
    std::vector<Resolution> results;
    size_t workers = 0;
    size_t idle = 0;
    bool stopping = false;

    // The pointer is taken by value: each worker holds its own share, so the mutex and the eventfd
    // outlive a resolver destroyed during a lookup.
    static void work(std::shared_ptr<Shared> self)
    {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            self->wake.wait(lock, [&] { return self->stopping || !self->requests.empty(); });
            --self->idle;
            if (self->stopping)
                break;
            Request request = std::move(self->requests.front());
            self->requests.pop_front();
            // The lookup may take long, so it runs unlocked; the loop's thread can queue and
            // collect meanwhile.
            lock.unlock();
            Resolution resolution;
            resolution.ticket = request.ticket;
            resolution.addresses = lookup(request.host, request.port, request.family, AI_ADDRCONFIG, resolution.error);
            lock.lock();
            // The resolver may have gone while the lookup ran; nobody would collect the result
            // then.
            if (self->stopping)
                break;
            self->results.push_back(std::move(resolution));
            uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(self->event.get(), &one, sizeof one);
        }
        --self->workers;
    }
};

NameResolver::NameResolver() : shared_(std::make_shared<Shared>()) {}

NameResolver::~NameResolver()
{
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
}

int NameResolver::event_fd() const
{
    return shared_->event.get();
}

void NameResolver::resolve(uint64_t ticket, const std::string& host, uint16_t port, int family)
{
    std::lock_guard lock(shared_->mutex);
    shared_->requests.push_back({ticket, host, port, family});
    // A thread is added only when none is idle and fewer than four run. With four busy, the
    // request stays queued until one of them finishes.
    if (shared_->idle == 0 && shared_->workers < kMostWorkers) {
        // Detached: a lookup can take the resolver's full time-out, and
        // the service must be able to end without waiting for it.
        try {
            std::thread(&Shared::work, shared_).detach();
            // The new thread first needs the mutex held here, so it cannot lower the count before
            // it has been raised.
            ++shared_->workers;
        } catch (const std::system_error&) {
            // No new worker: the ones running take the request in turn, or
            // its connection meets its time-out.
        }
    } else {
        shared_->wake.notify_one();
    }
}

std::vector<Resolution> NameResolver::take_results()
{
    uint64_t count = 0;
    // The event is cleared before the results are taken. A worker that finishes in between costs
    // at most one empty call later; in the opposite order its signal could be wiped while its
    // result stayed behind.
    [[maybe_unused]] ssize_t got = ::read(shared_->event.get(), &count, sizeof count);
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->results, {});
}

std::vector<SocketAddress> numeric_addresses(const std::string& host, uint16_t port, int family)
{
    // A name that is no literal is an ordinary answer here, shown by the empty list, so the error
    // text is dropped.
    std::string ignored;
    return lookup(host, port, family, AI_NUMERICHOST | AI_NUMERICSERV, ignored);
}

std::vector<SocketAddress> resolve_blocking(const std::string& host, uint16_t port, int family, std::string& error)
{
    return lookup(host, port, family, AI_NUMERICSERV, error);
}

} // namespace relays
