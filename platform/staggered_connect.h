#pragma once

#include "platform/stream_address.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Connects to the first of several addresses that answers, as Happy
// Eyeballs does (RFC 8305), without blocking: the addresses are tried in
// turn, IPv6 and IPv4 interleaved (a preferred one first), the next
// started kStagger after the last while the earlier ones still wait, or at
// once when one fails. Each attempt may have a time limit to connect. The
// first connection made wins; the others are closed then and there. Only
// kMostAddresses are tried.
//
// Owned and driven by one thread: it polls waiting_sockets() for writing
// (with the time left until next_deadline()) and calls advance(), or
// watches each socket as a SocketWatch hears of it and calls advance()
// when one is ready. Not reentrant. Every socket is closed when the object
// goes, except the winner's once taken.
class StaggeredConnect {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kStagger{250};
    static constexpr size_t kMostAddresses = 16;
    // An attempt waits until it connects or fails (the owner keeps its own
    // deadline).
    static constexpr Clock::duration kNoAttemptLimit = Clock::duration::max();

    // Told of each socket while it is connecting, for an owner that waits
    // on an event loop. Called on the owner's thread from within the
    // constructor, advance() and the destructor; it must not call back
    // into the race.
    class SocketWatch {
    public:
        // A socket starts connecting. False (errno kept) when it cannot be
        // watched: the attempt fails and the next address is tried.
        virtual bool watch(int socket) = 0;
        // A watched socket stops connecting: it is still open, and is
        // closed or handed over as the call returns.
        virtual void unwatch(int socket) = 0;

    protected:
        ~SocketWatch() = default;
    };

    struct Options {
        Clock::duration attempt_limit = kNoAttemptLimit;
        // Tried first when listed: the address that answered last time.
        std::optional<StreamAddress> preferred;
        // Not owned; must outlive the race. Null for an owner that polls.
        SocketWatch* watch = nullptr;
    };

    // What became of one address.
    enum class Fate { Untried, Connecting, Connected, Failed, TimedOut, Closed };
    struct Try {
        StreamAddress address;
        Fate fate = Fate::Untried;
        int error = 0;  // errno of a failure
    };

    // Starts the first attempt (more at once while connects fail at once).
    StaggeredConnect(const std::vector<StreamAddress>& addresses, Clock::duration attempt_limit,
                     Clock::time_point now = Clock::now());
    StaggeredConnect(const std::vector<StreamAddress>& addresses, const Options& options,
                     Clock::time_point now = Clock::now());
    ~StaggeredConnect();
    StaggeredConnect(const StaggeredConnect&) = delete;
    StaggeredConnect& operator=(const StaggeredConnect&) = delete;

    // Notes attempts that connected, failed or ran out of time by `now`,
    // and starts the next one when due.
    void advance(Clock::time_point now = Clock::now());

    bool won() const { return winner_.has_value(); }
    // Every address failed or ran out of time.
    bool lost() const;
    // The winner's entry in tries().
    std::optional<size_t> winner() const { return winner_; }
    // The connected socket, once won; empty after it was taken.
    UniqueFd take_socket() { return std::move(winning_socket_); }
    // The errno of the latest failure; 0 before any.
    int last_error() const { return last_error_; }

    // Sockets still connecting, to poll for writing.
    std::vector<int> waiting_sockets() const;
    // When advance() must run next at the latest (the next start or an
    // attempt's time-out); nothing once every address has started and no
    // attempt has a limit, or once the race is over.
    std::optional<Clock::time_point> next_deadline() const;

    // Every address in the order tried.
    const std::vector<Try>& tries() const { return tries_; }
    // One line on each address tried: "127.0.0.2:1080 timed out, ...".
    std::string summary() const;

    // The order the addresses are tried in: `preferred` (when listed)
    // first, then the families alternating, starting with the first's;
    // each family in the resolver's order; at most kMostAddresses.
    static std::vector<StreamAddress> ordered(const std::vector<StreamAddress>& addresses,
                                              const std::optional<StreamAddress>& preferred = std::nullopt);

private:
    struct Pending {
        size_t index;
        UniqueFd socket;
        Clock::time_point started;
    };

    void start_next(Clock::time_point now);
    void fail(size_t index, Fate fate, int error);
    void finish(size_t pending, Fate fate, int error);
    void win(size_t index, UniqueFd socket);
    void unwatch(const Pending& attempt);
    std::optional<Clock::time_point> time_out_of(const Pending& attempt) const;

    std::vector<Try> tries_;
    std::vector<Pending> pending_;
    size_t next_ = 0;
    Clock::time_point next_start_{};
    Clock::duration attempt_limit_;
    SocketWatch* watch_;
    std::optional<size_t> winner_;
    UniqueFd winning_socket_;
    int last_error_ = 0;
};

} // namespace platform
