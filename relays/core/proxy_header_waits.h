#pragma once

#include "platform/unique_fd.h"
#include "relays/core/event_loop.h"
#include "relays/core/proxy_protocol.h"

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relays {

class TlsContext;

// Clients of a trusted load balancer between their accept and the end of
// their PROXY protocol header. Each header is read whole before anything is
// done with it, and never a byte past it: what follows is the client's own
// (a SOCKS5 greeting, a TLS handshake), left in the socket for whoever
// serves it next. A header that does not come whole by its deadline, a
// malformed one, or an end of the stream before it drops the client.
//
// Thread: the event loop's; every callback runs there, from on_events() or
// expire(). The callbacks may add clients but must not destroy this object.
class ProxyHeaderWaits {
public:
    using Clock = std::chrono::steady_clock;

    struct Client {
        platform::UniqueFd fd;
        sockaddr_storage balancer{};  // the connection's own peer
        std::string peer;             // the same in text, for the log
        const TlsContext* tls = nullptr;  // the listener's, when it runs TLS
    };
    // The header has come whole and its bytes are taken; `client` is no
    // longer watched.
    using Arrived = std::function<void(Client client, const ProxyHeader& header)>;
    // The client was dropped and closed: a line for the log (empty when it
    // went in a drain or a stop, which log themselves).
    using Dropped = std::function<void(std::string_view line)>;

    ProxyHeaderWaits(EventLoop& loop, Arrived arrived, Dropped dropped);
    ~ProxyHeaderWaits();
    ProxyHeaderWaits(const ProxyHeaderWaits&) = delete;
    ProxyHeaderWaits& operator=(const ProxyHeaderWaits&) = delete;

    // Waits for the header of `client` until `deadline`, which is never
    // earlier than that of a client added before. False (and dropped) when
    // it cannot be watched.
    bool add(Client client, Clock::time_point deadline);

    // The earliest deadline of a client still waiting.
    std::optional<Clock::time_point> next_deadline() const;
    // Drops the clients whose deadline has come.
    void expire(Clock::time_point now);
    // Drops every client still waiting (unlogged).
    void close_all();
    // Frees the clients dropped or handed on since the last call: called
    // once the batch of events that may still name them is over.
    void collect();

    size_t size() const { return waiting_.size(); }

private:
    struct Wait;
    using Waiting = std::list<std::unique_ptr<Wait>>;

    void read(Waiting::iterator at);
    void drop(Waiting::iterator at, std::string_view why);
    std::unique_ptr<Wait> release(Waiting::iterator at);

    EventLoop& loop_;
    Arrived arrived_;
    Dropped dropped_;
    Waiting waiting_;  // in the order of their deadlines
    std::vector<std::unique_ptr<Wait>> finished_;
};

} // namespace relays
