#pragma once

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
// Thread: the event loop's. The owner calls wake() when next_start() has
// come, and learns the outcome through `won` or `lost`, each said once,
// as the last thing the race does in that call. Attempts are watched on
// `loop` until close(); the race may be destroyed only after the batch of
// events that closed it (its watchers may still be named in that batch).
class ConnectRace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kStagger{250};
    static constexpr size_t kMostAddresses = 16;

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
    struct Attempt : Watcher {
        Attempt(ConnectRace& owner, platform::UniqueFd socket, size_t address)
            : owner(owner), socket(std::move(socket)), address(address)
        {
        }
        void on_events(uint32_t) override { owner.attempt_ready(*this); }
        ConnectRace& owner;
        platform::UniqueFd socket;
        size_t address;
    };

    void start_next();
    void attempt_ready(Attempt& attempt);
    void end_attempt(Attempt& attempt);
    bool pending() const;
    void finish_if_lost();

    EventLoop& loop_;
    std::vector<SocketAddress> addresses_;
    size_t next_ = 0;
    // Kept, closed, until the race goes: an ended attempt's watcher may
    // still be named in the batch of events being handled.
    std::vector<std::unique_ptr<Attempt>> attempts_;
    Clock::time_point next_start_{};
    int last_error_ = 0;
    bool over_ = false;
    Won won_;
    Lost lost_;
};

} // namespace relays
