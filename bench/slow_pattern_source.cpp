/*
 * Serves test pattern bytes at a set pace to many loopback clients from one thread. start() sets
 * up the listener, an epoll instance and an eventfd, then hands them to an object whose thread
 * stays in run(). That loop accepts clients as they come and, at the end of each slice, gives
 * every tenth client its turn in send_turn(). The client list belongs to that thread; other
 * threads read the atomic counters. The destructor signals the eventfd and joins the thread.
 */
#include "slow_pattern_source.h"

#include "pattern_source.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace relaybench {
namespace {

// Each interval is cut into this many slices; each slice serves the
// clients whose index falls in it.
constexpr int kSlices = 10;

} // namespace

std::unique_ptr<SlowPatternSource> SlowPatternSource::start(size_t chunk, std::chrono::milliseconds interval,
                                                            std::string& error)
{
    uint16_t port = 0;
    platform::UniqueFd listener = listen_on_loopback(SOCK_NONBLOCK, port, error);
    if (!listener)
        return nullptr;
    platform::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    platform::UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    epoll_event listen_event{EPOLLIN, {.fd = listener.get()}};
    epoll_event stop_event{EPOLLIN, {.fd = stop.get()}};
    if (!epoll || !stop || ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &listen_event) != 0 ||
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, stop.get(), &stop_event) != 0) {
        error = std::string("epoll: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<SlowPatternSource> source(new SlowPatternSource(
        std::move(listener), std::move(epoll), std::move(stop), port, chunk, interval));
    source->thread_ = std::thread([self = source.get()] { self->run(); });
    return source;
}

SlowPatternSource::SlowPatternSource(platform::UniqueFd listener, platform::UniqueFd epoll, platform::UniqueFd stop,
                                     uint16_t port, size_t chunk, std::chrono::milliseconds interval)
    : listener_(std::move(listener)), epoll_(std::move(epoll)), stop_(std::move(stop)), port_(port), chunk_(chunk),
      interval_(interval), pattern_(chunk)
{
}

SlowPatternSource::~SlowPatternSource()
{
    const uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) != sizeof one)
        ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable())
        thread_.join();
}

void SlowPatternSource::run()
{
    using Clock = std::chrono::steady_clock;
    // Whole milliseconds: an interval of 1000 ms gives slices of 100 ms.
    const auto slice = interval_ / kSlices;
    auto next_slice = Clock::now() + slice;
    int slice_index = 0;
    for (;;) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_slice - Clock::now());
        epoll_event events[4];
        // An overdue slice gives a wait of 0; a timeout of -1 would make epoll_wait block without
        // end.
        const int ready = ::epoll_wait(epoll_.get(), events, 4, static_cast<int>(std::max<long long>(0, wait.count())));
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.fd == stop_.get())
                return;
            accept_clients();
        }
        if (Clock::now() < next_slice)
            continue;
        // Slice 3 serves clients 3, 13, 23 and so on, so each client gets one turn in ten slices.
        for (size_t index = static_cast<size_t>(slice_index); index < clients_list_.size(); index += kSlices)
            send_turn(clients_list_[index]);
        slice_index = (slice_index + 1) % kSlices;
        // Counts from the planned time, not from now, so lateness does not add up and a late loop
        // catches up.
        next_slice += slice;
    }
}

void SlowPatternSource::accept_clients()
{
    for (;;) {
        platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client)
            return;
        clients_list_.push_back(Client{std::move(client), 0, 0});
        clients_.store(clients_list_.size());
    }
}

void SlowPatternSource::send_turn(Client& client)
{
    // A lost client keeps its place in the list, so the indexes and slices of the others do not
    // shift.
    if (!client.fd)
        return;
    // Bytes not taken earlier are added to this turn's chunk: 1000 left over and a chunk of 4000
    // make 5000, capped at the span of the pattern however long a client stalls.
    client.owed = std::min(client.owed + chunk_, pattern_.span());
    const ssize_t sent = ::send(client.fd.get(), pattern_.at(client.offset), client.owed, MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN) {
        client.fd.reset();
        ++failed_clients_;
        return;
    }
    const size_t taken = sent > 0 ? static_cast<size_t>(sent) : 0;
    if (taken < client.owed)
        ++short_sends_;
    client.offset += taken;
    client.owed -= taken;
}

} // namespace relaybench
