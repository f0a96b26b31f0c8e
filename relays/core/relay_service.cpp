#include "relays/core/relay_service.h"

#include "relays/core/address_limits.h"
#include "relays/core/client_address.h"
#include "relays/core/connection_io.h"
#include "relays/core/event_loop.h"
#include "relays/core/listening_socket.h"
#include "relays/core/name_resolver.h"
#include "relays/core/pipe_pool.h"
#include "relays/core/proxy_header_waits.h"
#include "relays/core/relay_connection.h"
#include "relays/core/service_limits.h"
#include "relays/core/socks5_server_handshake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <unordered_map>

namespace relays {
namespace {

// Clients taken per report of the listening socket, so a flood of new
// clients cannot starve the ones being served.
constexpr int kAcceptsPerEvent = 64;

// Empty pipes each loop keeps for its next transfers (beyond them, pipes
// given back are closed).
constexpr size_t kSparePipes = 32;

std::string peer_text(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
        return std::string(text) + ":" + std::to_string(port);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
    return "[" + std::string(text) + "]:" + std::to_string(port);
}

// Closes a client at once, telling it first that no method is acceptable
// (a SOCKS5 client then gives up without offering a login). What it has
// sent already is read first, so the close does not become a reset that
// could lose the answer.
void refuse_at_once(platform::UniqueFd client)
{
    static const char kNoMethod[] = {0x05, static_cast<char>(0xFF)};
    [[maybe_unused]] ssize_t sent = ::send(client.get(), kNoMethod, sizeof kNoMethod, MSG_NOSIGNAL);
    ::shutdown(client.get(), SHUT_WR);
    char discard[512];
    [[maybe_unused]] ssize_t got = ::recv(client.get(), discard, sizeof discard, MSG_DONTWAIT);
}

std::string milliseconds_text(std::chrono::milliseconds ms)
{
    return std::to_string(ms.count()) + " ms";
}

platform::UniqueFd open_spare()
{
    return platform::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

} // namespace

struct RelayService::State final : ConnectionHost {
    struct Call final : Watcher {
        explicit Call(std::function<void()> action) : action(std::move(action)) {}
        void on_events(uint32_t) override { action(); }
        std::function<void()> action;
    };

    State(ServiceConfig config, EventLoop loop, ListeningSocket plain, ListeningSocket tls,
          std::shared_ptr<ServiceLimits> shared_limits)
        : config(std::move(config)), event_loop(std::move(loop)), plain(std::move(plain)), tls(std::move(tls)),
          limits(std::move(shared_limits)), address_limits(limits->address_limits()),
          login_backoff(limits->login_backoff())
    {
    }

    ServiceConfig config;
    EventLoop event_loop;
    // Either may be closed (not set, or after a drain began).
    ListeningSocket plain;
    ListeningSocket tls;  // its clients speak TLS
    NameResolver resolver;
    // Outlives every connection, which gives its slots back as it closes;
    // shared with the service's other loops, if any.
    std::shared_ptr<ServiceLimits> limits;
    AddressLimits& address_limits;
    LoginBackoff& login_backoff;
    // Declared before the connections, which give their pipes back to it
    // as they go.
    PipePool pipe_pool{config.pipe_bytes, kSparePipes, [this](std::string_view line) { log(std::string(line)); }};
    // Kept in reserve so a client can still be accepted and closed when
    // the process is out of descriptors (otherwise it would stay queued).
    platform::UniqueFd spare = open_spare();
    std::unordered_map<uint64_t, std::unique_ptr<RelayConnection>> connections;
    std::vector<std::unique_ptr<RelayConnection>> finished;
    // One wake per connection: a later wake_at() replaces the earlier.
    std::multimap<Clock::time_point, uint64_t> wakes;
    std::unordered_map<uint64_t, std::multimap<Clock::time_point, uint64_t>::iterator> wake_of;
    std::atomic<uint64_t> accepted{0};
    bool stopping = false;
    std::optional<Clock::time_point> drain_deadline;  // set while draining
    // Where the route's first proxy last answered: this loop's connections
    // keep to it while it works.
    std::optional<SocketAddress> preferred_first_hop;
    // Clients of a balancer until their PROXY header has come; each holds
    // a connection slot meanwhile.
    ProxyHeaderWaits proxy_headers{
        event_loop,
        [this](ProxyHeaderWaits::Client client, const ProxyHeader& header) {
            header_arrived(std::move(client), header);
        },
        [this](std::string_view line) {
            limits->close_connection();
            if (!line.empty())
                log(std::string(line));
        }};

    Call accept_call{[this] { accept_clients(plain.fd, nullptr, config.proxy_protocol); }};
    Call tls_accept_call{
        [this] { accept_clients(tls.fd, config.tls_listener->context.get(), config.tls_listener->proxy_protocol); }};
    Call resolver_call{[this] { deliver_resolutions(); }};

    EventLoop& loop() override { return event_loop; }
    PipePool& pipes() override { return pipe_pool; }

    std::optional<SocketAddress> first_hop_address() const override { return preferred_first_hop; }
    void first_hop_reached(const std::optional<SocketAddress>& address) override { preferred_first_hop = address; }

    void resolve(uint64_t id, const std::string& host, uint16_t port, int family) override
    {
        resolver.resolve(id, host, port, family);
    }

    void wake_at(uint64_t id, Clock::time_point when) override
    {
        forget_wake(id);
        wake_of[id] = wakes.emplace(when, id);
    }

    void forget_wake(uint64_t id)
    {
        auto it = wake_of.find(id);
        if (it == wake_of.end())
            return;
        wakes.erase(it->second);
        wake_of.erase(it);
    }

    void closed(uint64_t id) override
    {
        auto it = connections.find(id);
        if (it == connections.end())
            return;
        forget_wake(id);
        address_limits.release(it->second->address());
        limits->close_connection();
        // Destroyed after the current batch of events, which may still
        // name it.
        finished.push_back(std::move(it->second));
        connections.erase(it);
    }

    void log(const std::string& line) override
    {
        if (config.log)
            config.log(line);
    }

    LoginVerdict login_checked(const AddressKey& address, bool correct) override
    {
        // A client let in before its address began to back off.
        if (backing_off(address))
            return LoginVerdict::backing_off;
        if (correct) {
            login_backoff.succeeded(address);
            return LoginVerdict::accepted;
        }
        LoginBackoff::Failure failure = login_backoff.failed(address);
        if (failure.backoff_started)
            log(address.text() + " backs off for " + milliseconds_text(failure.backoff) + " after " +
                std::to_string(failure.failures) + " wrong logins: its clients are refused until then");
        return LoginVerdict::wrong;
    }

    // True (and logged at most once a minute for the address) when clients
    // from `address` are refused because of its wrong logins.
    bool backing_off(const AddressKey& address)
    {
        LoginBackoff::Check check = login_backoff.check(address);
        if (check.refused && check.log)
            log(address.text() + " refused: backing off after wrong logins for " +
                milliseconds_text(check.remaining) + " more (its refusals are logged once a minute)");
        return check.refused;
    }

    void log_refusal(const std::string& client_address, const std::string& line) override
    {
        std::optional<uint64_t> left_out = limits->admit_refusal_log(client_address);
        if (!left_out)
            return;
        if (*left_out == 0)
            log(line);
        else
            log(line + " (" + std::to_string(*left_out) + " more refusals since the last one logged left out)");
    }

    // With a `tls_context`, the listener's clients speak TLS, accepted with
    // it; with `proxy_protocol`, a PROXY header comes first.
    void accept_clients(platform::UniqueFd& listener, const TlsContext* tls_context, bool proxy_protocol)
    {
        if (!listener)  // closed for a drain earlier in this batch of events
            return;
        for (int i = 0; i < kAcceptsPerEvent; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            platform::UniqueFd client(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&address), &length,
                                                SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client) {
                if (errno == EAGAIN || errno == EINTR)
                    return;
                if (errno == EMFILE || errno == ENFILE) {
                    refuse_without_descriptors(listener.get());
                    return;
                }
                if (errno == ECONNABORTED || errno == EPROTO)
                    continue;
                log(std::string("accept failed: ") + std::strerror(errno));
                return;
            }
            if (proxy_protocol)
                wait_for_proxy_header(std::move(client), address, tls_context);
            else
                admit(std::move(client), address, tls_context, {});
        }
    }

    // A client of a listener that takes the PROXY protocol: only a trusted
    // balancer's are read, each holding a connection slot while its header
    // comes.
    void wait_for_proxy_header(platform::UniqueFd client, const sockaddr_storage& address,
                               const TlsContext* tls_context)
    {
        std::string peer = peer_text(address);
        if (!config.trusted_proxies || !config.trusted_proxies->contains(address)) {
            log_refusal(address_text(address),
                        peer + " refused: not in trusted_proxies, and this listener takes only clients that come "
                               "through a trusted balancer with a PROXY header");
            return;
        }
        if (limits->open_connection() >= config.max_connections + config.max_connections / 8 + 16) {
            limits->close_connection();
            log(peer + " refused: connection limit reached");
            return;
        }
        proxy_headers.add({std::move(client), address, std::move(peer), tls_context},
                          Clock::now() + config.handshake_timeout);
    }

    // The header named the client (or, from the balancer's own connection,
    // nobody: the balancer is the client then); every rule now sees it.
    void header_arrived(ProxyHeaderWaits::Client client, const ProxyHeader& header)
    {
        limits->close_connection();  // admit() counts it afresh
        std::string via = " (PROXY v" + std::to_string(header.version) + " from " + client.peer +
                          (header.source ? ")" : header.local ? ", LOCAL: the balancer's own)" : ", no address given)");
        admit(std::move(client.fd), header.source.value_or(client.balancer), client.tls, via);
    }

    // Lets a client in unless a limit of its address or of the service is
    // reached. `via`: how its address was learnt, for the log.
    void admit(platform::UniqueFd client, const sockaddr_storage& address, const TlsContext* tls_context,
               const std::string& via)
    {
        std::string peer = peer_text(address);
        AddressKey key = config.loopback_clients_unlimited && is_loopback(address) ? AddressKey{}
                                                                                   : address_key(address);
        if (backing_off(key)) {
            refuse_at_once(std::move(client));
            return;
        }
        // A client beyond the limit is told there is no acceptable
        // method (a SOCKS5 client gives up at once) and drained like any
        // refused client, within a small room of its own; past that it
        // is closed straight away.
        // Counted before it is looked at, so loops sharing the count
        // can never admit more than the limit between them.
        size_t open_before = limits->open_connection();
        const char* refusal = nullptr;
        if (open_before >= config.max_connections) {
            refusal = "connection limit reached";
            if (open_before >= config.max_connections + config.max_connections / 8 + 16) {
                limits->close_connection();
                refuse_at_once(std::move(client));
                log(peer + " refused: connection limit reached");
                return;
            }
        }
        // One address may not take every slot: past its own limit a
        // client is closed at once, and no other address notices.
        AddressLimits::Admission admission = address_limits.acquire(key);
        if (!admission.admitted) {
            limits->close_connection();
            if (admission.log)
                log(key.text() + " refused: " + std::to_string(admission.open) +
                    " connections open from this address, the most allowed (its refusals are logged once "
                    "a minute)");
            refuse_at_once(std::move(client));
            return;
        }
        if (!refusal)
            accepted.fetch_add(1, std::memory_order_relaxed);
        uint64_t id = limits->next_connection_id();
        auto connection = std::make_unique<RelayConnection>(*this, config, id, std::move(client), peer, key);
        RelayConnection* raw = connection.get();
        connections.emplace(id, std::move(connection));
        if (tls_context && !raw->wrap_client_in_tls(*tls_context))
            return;
        if (raw->start(refusal) && !refusal)
            log("#" + std::to_string(id) + " " + peer + " accepted" + via);
    }

    void refuse_without_descriptors(int listener)
    {
        // accept() reports the shortage before it looks at the queue, so
        // there may be no client at all.
        spare.reset();
        platform::UniqueFd client(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (client)
            log("out of descriptors: a client was closed at once");
        client.reset();
        spare = open_spare();
    }

    void deliver_resolutions()
    {
        for (Resolution& resolution : resolver.take_results()) {
            auto it = connections.find(resolution.ticket);
            if (it != connections.end())
                it->second->resolved(std::move(resolution));
        }
    }

    // One stop asked for on `fd`.
    void stop_requested(int fd)
    {
        if (config.drain_timeout.count() == 0) {
            stopping = true;
            return;
        }
        // Consumes the report, so a level-triggered descriptor reports
        // only the next stop.
        char record[128];
        ssize_t n = ::read(fd, record, sizeof record);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0 || drain_deadline) {
            stopping = true;
            return;
        }
        start_drain();
    }

    void close_listeners()
    {
        for (ListeningSocket* listening : {&plain, &tls}) {
            if (!listening->fd)
                continue;
            event_loop.remove(listening->fd.get());
            listening->fd.reset();
        }
    }

    void start_drain()
    {
        close_listeners();
        proxy_headers.close_all();
        std::vector<RelayConnection*> unestablished;
        for (auto& [id, connection] : connections) {
            if (!connection->relaying())
                unestablished.push_back(connection.get());
        }
        for (RelayConnection* connection : unestablished)
            connection->close();
        drain_deadline = Clock::now() + config.drain_timeout;
        log(config.loop_name + "draining: no new clients; " + std::to_string(connections.size()) +
            " connections may finish within " + std::to_string(config.drain_timeout.count()) + " ms");
    }

    bool drained() const
    {
        return drain_deadline && (connections.empty() || Clock::now() >= *drain_deadline);
    }

    // Milliseconds until the next wake or the end of a drain (-1: none),
    // rounded up.
    int next_timeout() const
    {
        std::optional<Clock::time_point> next = drain_deadline;
        if (!wakes.empty() && (!next || wakes.begin()->first < *next))
            next = wakes.begin()->first;
        std::optional<Clock::time_point> header = proxy_headers.next_deadline();
        if (header && (!next || *header < *next))
            next = header;
        if (!next)
            return -1;
        auto wait = *next - Clock::now();
        if (wait <= Clock::duration::zero())
            return 0;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        return ms > 60000 ? 60000 : static_cast<int>(ms);
    }

    void run_wakes()
    {
        Clock::time_point now = Clock::now();
        proxy_headers.expire(now);
        while (!wakes.empty() && wakes.begin()->first <= now) {
            uint64_t id = wakes.begin()->second;
            forget_wake(id);
            auto it = connections.find(id);
            if (it == connections.end())
                continue;
            Clock::time_point deadline = it->second->deadline();
            if (deadline <= now)
                it->second->time_out();
            else
                wake_at(id, deadline);
        }
    }

    void close_all()
    {
        proxy_headers.close_all();
        proxy_headers.collect();
        while (!connections.empty())
            connections.begin()->second->close();
        finished.clear();
        wakes.clear();
        wake_of.clear();
    }
};

std::optional<RelayService> RelayService::listen(const ServiceConfig& config, std::string& error,
                                                 std::shared_ptr<ServiceLimits> limits)
{
    if (config.destinations && !config.route.empty()) {
        error = "destination rules are for a service that connects to its targets itself (one without a route)";
        return std::nullopt;
    }
    if (!config.plain_listener && !config.tls_listener) {
        error = "neither a plain nor a TLS listener is set";
        return std::nullopt;
    }
    if (config.tls_listener && (!config.tls_listener->context || !config.tls_listener->context->is_server())) {
        error = "the TLS listener has no server context";
        return std::nullopt;
    }
    bool takes_proxy_protocol = (config.plain_listener && config.proxy_protocol) ||
                                (config.tls_listener && config.tls_listener->proxy_protocol);
    if (takes_proxy_protocol && (!config.trusted_proxies || config.trusted_proxies->empty())) {
        error = "a listener takes the PROXY protocol but no balancer is trusted (trusted_proxies)";
        return std::nullopt;
    }
    // splice() into a socket whose peer has gone raises SIGPIPE, which
    // would end the process; the failure is handled as an error instead.
    ::signal(SIGPIPE, SIG_IGN);
    ListeningSocket plain;
    if (config.plain_listener) {
        std::optional<ListeningSocket> opened =
            listen_on(config.listen_address, config.listen_port, config.share_port, error);
        if (!opened)
            return std::nullopt;
        plain = std::move(*opened);
    }
    ListeningSocket tls;
    if (config.tls_listener) {
        std::optional<ListeningSocket> opened =
            listen_on(config.tls_listener->address, config.tls_listener->port, config.share_port, error);
        if (!opened)
            return std::nullopt;
        tls = std::move(*opened);
    }
    std::optional<EventLoop> loop = EventLoop::create(error);
    if (!loop)
        return std::nullopt;
    if (!limits)
        limits = std::make_shared<ServiceLimits>(config);
    auto state = std::make_unique<State>(config, std::move(*loop), std::move(plain), std::move(tls), std::move(limits));
    if (state->resolver.event_fd() < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return std::nullopt;
    }
    if ((state->plain.fd && !state->event_loop.add(state->plain.fd.get(), EPOLLIN, &state->accept_call)) ||
        (state->tls.fd && !state->event_loop.add(state->tls.fd.get(), EPOLLIN, &state->tls_accept_call)) ||
        !state->event_loop.add(state->resolver.event_fd(), EPOLLIN, &state->resolver_call)) {
        error = std::string("epoll: ") + std::strerror(errno);
        return std::nullopt;
    }
    return RelayService(std::move(state));
}

RelayService::RelayService(std::unique_ptr<State> state) : state_(std::move(state)) {}
RelayService::RelayService(RelayService&&) noexcept = default;
RelayService& RelayService::operator=(RelayService&&) noexcept = default;

RelayService::~RelayService()
{
    if (state_)
        state_->close_all();
}

uint16_t RelayService::port() const
{
    return state_->plain.port;
}

uint16_t RelayService::tls_port() const
{
    return state_->tls.port;
}

uint64_t RelayService::accepted() const
{
    return state_->accepted.load(std::memory_order_relaxed);
}

bool RelayService::run(std::span<const int> stop_fds, std::string& error)
{
    State& state = *state_;
    state.stopping = false;
    std::vector<std::unique_ptr<State::Call>> stop_calls;
    for (int fd : stop_fds) {
        stop_calls.push_back(std::make_unique<State::Call>([&state, fd] { state.stop_requested(fd); }));
        if (!state.event_loop.add(fd, EPOLLIN, stop_calls.back().get())) {
            error = std::string("cannot watch a stop descriptor: ") + std::strerror(errno);
            for (int added : stop_fds)
                state.event_loop.remove(added);
            return false;
        }
    }
    bool ok = true;
    while (!state.stopping && !state.drained()) {
        if (!state.event_loop.dispatch(state.next_timeout(), error)) {
            ok = false;
            break;
        }
        state.finished.clear();
        state.proxy_headers.collect();
        state.run_wakes();
        state.finished.clear();
        state.proxy_headers.collect();
    }
    for (int fd : stop_fds)
        state.event_loop.remove(fd);
    if (state.drain_deadline) {
        state.log(state.config.loop_name + "drain ended: " + std::to_string(state.connections.size()) + " connections left" +
                  (state.connections.empty() ? "" : ", ended now"));
    }
    state.close_all();
    // Clients still queued on it are refused now rather than left waiting
    // (beside other services on the port, new ones go to those).
    state.close_listeners();
    return ok;
}

} // namespace relays
