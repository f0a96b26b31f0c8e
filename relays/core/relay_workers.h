#pragma once

#include "platform/unique_fd.h"
#include "relays/core/relay_service.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace relays {

// One service on several event loops, each on a thread of its own with a
// listening socket of its own on the same port (SO_REUSEPORT: the kernel
// spreads new clients over them). The loops share nothing but the settings
// and the limits' counts (ServiceLimits): a client gets the same limits
// whichever loop takes it. A loop that fails or is ended alone closes its
// own connections and listener only; the kernel then gives new clients to
// the others.
//
// Each loop's thread is named "relay loop N" (N from 1).
//
// Thread: every member is called on the thread that created the object
// (the owner); the loops run on threads of their own, which the object
// joins before it goes away. The log in the config is called on the
// loops' threads, one call at a time.
class RelayWorkers {
public:
    // Binds `count` listening sockets (at least one) on the config's
    // address and port (port 0: one ephemeral port for all); nothing runs
    // yet, so the caller may drop privileges before start().
    static std::optional<RelayWorkers> listen(ServiceConfig config, size_t count, std::string& error);

    RelayWorkers(RelayWorkers&&) noexcept;
    RelayWorkers& operator=(RelayWorkers&&) noexcept;
    // Ends every loop at once (as a second stop()) and joins its thread.
    ~RelayWorkers();

    // The plain and the TLS listener's ports (0 for one not set).
    uint16_t port() const;
    uint16_t tls_port() const;
    size_t size() const;

    // Starts each loop on a thread of its own; once only. False when a
    // thread cannot be started (the loops already started are ended).
    bool start(std::string& error);

    // Asks every loop to stop: the first call starts their drain (see
    // ServiceConfig::drain_timeout), a second ends them at once.
    void stop();

    // Ends loop `index` at once, as a failure of its own would: its
    // connections are closed, the other loops go on.
    void end_worker(size_t index);

    // Becomes readable each time a loop has ended (an eventfd); for the
    // owner's poll while the loops run.
    int ended_fd() const;

    // Loops started and not yet ended.
    size_t running() const;

    // Waits for every loop to end and joins its thread. False, with each
    // failed loop's error, when a loop's event loop failed.
    bool wait(std::string& error);

    // Clients each loop has accepted so far.
    std::vector<uint64_t> accepted() const;

private:
    struct State;
    explicit RelayWorkers(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The loops the relay server runs when its settings leave it open: the
// processors this process may run on (at least one).
size_t available_cores();

} // namespace relays
