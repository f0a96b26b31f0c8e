#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The descriptors that one queue's loop watches, with their callbacks.
// Owner thread only.
namespace platform {

class FdWatchSet {
public:
    using Callback = std::function<void(short revents)>;

    std::uint64_t add(int fd, short events, Callback on_ready);
    void remove(std::uint64_t id);
    bool empty() const { return watches_.empty(); }

    // Fills `fds` with the watched descriptors after the `fds.size()` it
    // already holds, and remembers which watch each one is.
    void append_to(std::vector<pollfd>& fds);

    // Runs the callbacks of the descriptors that poll() found ready in
    // `fds` (from index `first` on, as appended last); watches ended by an
    // earlier callback are skipped. Returns how many ran.
    std::size_t run_ready(const std::vector<pollfd>& fds, std::size_t first);

    // A poll without waiting and the callbacks of what is ready.
    std::size_t run_ready_now();

private:
    struct Watch {
        int fd = -1;
        short events = 0;
        std::shared_ptr<const Callback> on_ready;
    };

    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Watch> watches_;
    std::vector<std::uint64_t> polled_ids_;
};

} // namespace platform
