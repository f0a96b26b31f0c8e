#pragma once

#include "platform/staggered_connect.h"
#include "platform/unique_fd.h"
#include "relays/core/event_loop.h"
#include "relays/core/name_resolver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace relays {

// Connects to the first of a name's addresses that answers, as Happy
// Eyeballs does (RFC 8305): the addresses are tried in turn, IPv6 and IPv4
// interleaved, the next started kStagger after the last while the earlier
// ones still wait, or at once when one fails. The first connection made
// wins; the others are closed. Only a bounded number of addresses is
// tried (kMostAddresses).
//
// The race itself is platform::StaggeredConnect's; this drives it from
// the event loop: each connecting socket watched for writing, the next
// start as the owner's wake.
//
// Thread: the event loop's. The owner calls wake() when next_start() has
// come, and learns the outcome through `won` or `lost`, each said once,
// as the last thing the race does in that call. Attempts are watched on
// `loop` until close(); the race may be destroyed only after the batch of
// events that closed it (its watchers may still be named in that batch).
class ConnectRace final : platform::StaggeredConnect::SocketWatch {
public:
    using Clock = platform::StaggeredConnect::Clock;
    static constexpr std::chrono::milliseconds kStagger = platform::StaggeredConnect::kStagger;
    static constexpr size_t kMostAddresses = platform::StaggeredConnect::kMostAddresses;

    // The connected socket and the address it reached.
    using Won = std::function<void(platform::UniqueFd socket, const SocketAddress& address)>;
    // Every address failed: the errno of the last failure.
    using Lost = std::function<void(int error)>;

    // `addresses` in the resolver's order; `preferred`, when it is among
    // them, goes first.
    ConnectRace(EventLoop& loop, std::vector<SocketAddress> addresses, const std::optional<SocketAddress>& preferred,
                Won won, Lost lost);
    ~ConnectRace();
    ConnectRace(const ConnectRace&) = delete;
    ConnectRace& operator=(const ConnectRace&) = delete;

    // Starts the first attempt (and more at once while connects fail at once).
    void start();
    // Starts the next attempt when its time has come.
    void wake();
    // When the next attempt is due; nothing once every address is tried or
    // the race is over.
    std::optional<Clock::time_point> next_start() const;
    // Stops watching and closes every attempt. Idempotent.
    void close();

    // The order the addresses are tried in: `preferred` (when listed)
    // first, then the families alternating, starting with the first's.
    static std::vector<SocketAddress> ordered(std::vector<SocketAddress> addresses,
                                              const std::optional<SocketAddress>& preferred);

private:
    // The watcher of one connecting socket; kept, unwatched, until the
    // race goes: its events may still be named in the batch being handled.
    struct Attempt final : Watcher {
        Attempt(ConnectRace& owner, int socket) : owner(owner), socket(socket) {}
        void on_events(uint32_t) override
        {
            if (socket >= 0)
                owner.attempt_ready();
        }
        ConnectRace& owner;
        int socket;  // not owned; -1 once unwatched
    };

    bool watch(int socket) override;
    void unwatch(int socket) override;
    void attempt_ready();
    // Says `won` or `lost` once the race has ended.
    void report();

    EventLoop& loop_;
    std::vector<SocketAddress> addresses_;
    std::optional<SocketAddress> preferred_;
    // One per address tried at most (kMostAddresses). Declared before
    // race_, which unwatches into it as it goes.
    std::vector<std::unique_ptr<Attempt>> attempts_;
    std::optional<platform::StaggeredConnect> race_;
    bool over_ = false;
    Won won_;
    Lost lost_;
};

} // namespace relays
