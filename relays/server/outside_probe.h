#pragma once

#include "platform/unique_fd.h"
#include "relays/core/destination_rules.h"
#include "relays/core/event_loop.h"
#include "relays/core/name_resolver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relays {

// Whether the server can reach the outside: every interval it opens a TCP
// connection to a destination its rules allow (the name looked up on the
// resolver's threads, each address checked as a client's CONNECT would be)
// and closes it once connected. A try that has not connected within its
// time-out has failed. The latest try decides; until the first one ends,
// the outside counts as not reached.
//
// Thread: the one that runs `loop` (the health listener's); nothing blocks
// it. Not movable: its watchers are registered on the loop.
class OutsideProbe {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(std::string_view)>;

    struct Settings {
        std::string host;  // a name or an address literal
        uint16_t port = 0;
        DestinationRules rules;
        std::chrono::milliseconds interval{5000};
        std::chrono::milliseconds timeout{2000};
    };

    // The first try starts at once. Said in the log: each change between
    // reached and not.
    OutsideProbe(EventLoop& loop, Settings settings, Log log);
    ~OutsideProbe();
    OutsideProbe(const OutsideProbe&) = delete;
    OutsideProbe& operator=(const OutsideProbe&) = delete;

    bool reachable() const { return reachable_; }
    // Why not (or "reached HOST:PORT"), for the health answer.
    const std::string& state() const { return state_; }

    // When on_time() is next due.
    Clock::time_point next_deadline() const;
    // Starts a try when one is due and ends one past its time-out.
    void on_time(Clock::time_point now);

private:
    struct Call final : Watcher {
        explicit Call(std::function<void()> action) : action(std::move(action)) {}
        void on_events(uint32_t) override { action(); }
        std::function<void()> action;
    };

    void start_try(Clock::time_point now);
    void resolved();
    void connect_next();
    void connect_done();
    void finish(bool reached, std::string why);
    void close_socket();

    EventLoop& loop_;
    Settings settings_;
    Log log_;
    NameResolver resolver_;
    Call resolver_call_{[this] { resolved(); }};
    Call socket_call_{[this] { connect_done(); }};
    bool resolver_watched_ = false;

    bool trying_ = false;
    uint64_t ticket_ = 0;  // the try's look-up; earlier ones' results are dropped
    Clock::time_point next_try_;
    Clock::time_point try_deadline_;
    std::vector<SocketAddress> addresses_;
    size_t next_address_ = 0;
    platform::UniqueFd socket_;
    int last_error_ = 0;

    bool reachable_ = false;
    bool decided_ = false;  // a try has ended
    std::string state_ = "checking the outside";
};

} // namespace relays
