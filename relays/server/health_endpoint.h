#pragma once

#include "relays/core/event_loop.h"
#include "relays/core/listening_socket.h"
#include "relays/server/outside_probe.h"

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace relays {

// The health check a load balancer asks (HAProxy's option httpchk GET
// /health): 200 while the server serves, 503 while it drains or, with a
// probe, while it cannot reach the outside. Each request is one small HTTP
// request, answered and closed; a slow, oversized or excess one is closed
// without waiting for it.
//
// Thread: one (the server's main thread) calls every member; the loops'
// threads never wait for it, nor it for them. Not movable: its watchers are
// registered on its own event loop.
class HealthEndpoint {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::string address = "127.0.0.1";
        uint16_t port = 0;  // 0: an ephemeral port
        std::optional<OutsideProbe::Settings> probe;
        std::function<void(std::string_view)> log;
    };

    // Binds and listens; nothing with `error` set when that fails.
    static std::unique_ptr<HealthEndpoint> listen(Settings settings, std::string& error);
    ~HealthEndpoint();

    uint16_t port() const { return listener_.port; }
    // Readable when there is something to do: for the owner's poll().
    int poll_fd() const;
    // Milliseconds until run_ready() is next due without the descriptor
    // becoming readable.
    int timeout_ms() const;
    // Handles what is ready and what is due, without waiting. False with
    // `error` when its event loop fails.
    bool run_ready(std::string& error);

    // From now on the answer is 503 "draining".
    void set_draining() { draining_ = true; }

private:
    struct Client;
    struct Call final : Watcher {
        explicit Call(std::function<void()> action) : action(std::move(action)) {}
        void on_events(uint32_t) override { action(); }
        std::function<void()> action;
    };

    HealthEndpoint(Settings settings, EventLoop loop, ListeningSocket listener);
    void accept_clients();
    void on_client(std::list<std::unique_ptr<Client>>::iterator at, uint32_t events);
    void close_client(std::list<std::unique_ptr<Client>>::iterator at);
    std::string answer(std::string_view request) const;

    Settings settings_;
    EventLoop loop_;
    ListeningSocket listener_;
    Call accept_call_{[this] { accept_clients(); }};
    std::unique_ptr<OutsideProbe> probe_;
    std::list<std::unique_ptr<Client>> clients_;  // in the order of their deadlines
    bool draining_ = false;
};

} // namespace relays
