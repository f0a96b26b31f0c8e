#include "platform/queue/fd_watch_set.h"

#include <cerrno>
#include <utility>

namespace platform {

std::uint64_t FdWatchSet::add(int fd, short events, Callback on_ready)
{
    const std::uint64_t id = next_id_++;
    watches_.emplace(id, Watch{fd, events, std::make_shared<const Callback>(std::move(on_ready))});
    return id;
}

void FdWatchSet::remove(std::uint64_t id)
{
    watches_.erase(id);
}

void FdWatchSet::append_to(std::vector<pollfd>& fds)
{
    polled_ids_.clear();
    for (const auto& [id, watch] : watches_) {
        fds.push_back(pollfd{watch.fd, watch.events, 0});
        polled_ids_.push_back(id);
    }
}

std::size_t FdWatchSet::run_ready(const std::vector<pollfd>& fds, std::size_t first)
{
    // Callbacks may add or end watches (and nested loops may poll again),
    // so work on a copy of the ids polled.
    const std::vector<std::uint64_t> ids = polled_ids_;
    std::size_t ran = 0;
    for (std::size_t i = 0; i < ids.size() && first + i < fds.size(); ++i) {
        const short revents = fds[first + i].revents;
        if (revents == 0)
            continue;
        const auto it = watches_.find(ids[i]);
        if (it == watches_.end())
            continue;
        const auto on_ready = it->second.on_ready; // alive even if the watch ends inside
        (*on_ready)(revents);
        ++ran;
    }
    return ran;
}

std::size_t FdWatchSet::run_ready_now()
{
    if (watches_.empty())
        return 0;
    std::vector<pollfd> fds;
    append_to(fds);
    int ready;
    while ((ready = ::poll(fds.data(), fds.size(), 0)) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return 0;
    return run_ready(fds, 0);
}

} // namespace platform
