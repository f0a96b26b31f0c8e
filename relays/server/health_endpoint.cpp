/*
 * Answers health requests from an event loop of its own, made to be driven from outside: wait on
 * poll_fd() for at most timeout_ms(), then call run_ready(). New connections join the back of
 * clients_, so the front one is the oldest and has the earliest deadline. Each client gathers its
 * request, is sent one answer and is closed. What the answer says depends on draining_ and on the
 * optional probe, which shares the loop.
 */
#include "relays/server/health_endpoint.h"

#include "relays/server/health_request.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace relays {
namespace {

// A balancer asks once every few seconds; more at once is someone else.
constexpr size_t kMostClients = 32;
// A request comes in one segment; one that takes longer is dropped.
constexpr std::chrono::milliseconds kRequestTime{2000};

} // namespace

// One connection, which knows its own place in clients_, so an event reaches it without a search.
// A non-empty out marks the change from reading to sending.
struct HealthEndpoint::Client final : Watcher {
    Client(HealthEndpoint& owner, platform::UniqueFd fd) : owner(owner), fd(std::move(fd)) {}
    // This may destroy the Client, so nothing of it may be touched after the call.
    void on_events(uint32_t events) override { owner.on_client(at, events); }

    HealthEndpoint& owner;
    platform::UniqueFd fd;
    std::string in;
    std::string out;  // the answer, once the request is whole
    // Set once and not extended by later bytes, which keeps clients_ sorted by deadline.
    Clock::time_point deadline = Clock::now() + kRequestTime;
    std::list<std::unique_ptr<Client>>::iterator at;
};

std::unique_ptr<HealthEndpoint> HealthEndpoint::listen(Settings settings, std::string& error)
{
    std::optional<ListeningSocket> listener = listen_on(settings.address, settings.port, false, error);
    if (!listener)
        return nullptr;
    std::optional<EventLoop> loop = EventLoop::create(error);
    if (!loop)
        return nullptr;
    std::unique_ptr<HealthEndpoint> endpoint(
        new HealthEndpoint(std::move(settings), std::move(*loop), std::move(*listener)));
    if (!endpoint->loop_.add(endpoint->listener_.fd.get(), EPOLLIN, &endpoint->accept_call_)) {
        error = std::string("epoll: ") + std::strerror(errno);
        return nullptr;
    }
    return endpoint;
}

HealthEndpoint::HealthEndpoint(Settings settings, EventLoop loop, ListeningSocket listener)
    : settings_(std::move(settings)), loop_(std::move(loop)), listener_(std::move(listener))
{
    // The probe gets the member loop_; the parameter loop has been moved from by now.
    if (settings_.probe)
        probe_ = std::make_unique<OutsideProbe>(loop_, *settings_.probe, [this](std::string_view line) {
            if (settings_.log)
                settings_.log(line);
        });
}

HealthEndpoint::~HealthEndpoint()
{
    // Clients are closed here, while loop_ still exists, because close_client() takes each one out
    // of it.
    while (!clients_.empty())
        close_client(clients_.begin());
    probe_.reset();
}

int HealthEndpoint::poll_fd() const
{
    return loop_.descriptor();
}

int HealthEndpoint::timeout_ms() const
{
    std::optional<Clock::time_point> next;
    if (!clients_.empty())
        next = clients_.front()->deadline;
    if (probe_ && (!next || probe_->next_deadline() < *next))
        next = probe_->next_deadline();
    // -1 means no time limit, as poll() and epoll_wait() read it.
    if (!next)
        return -1;
    // Rounded up: 0.4 ms left becomes 1, not 0, which would wake the caller before the deadline
    // and make it spin.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return wait <= 0 ? 0 : wait > 60000 ? 60000 : static_cast<int>(wait);
}

bool HealthEndpoint::run_ready(std::string& error)
{
    // Events come before deadlines, so a request that has already arrived is handled even if its
    // time has just run out.
    if (!loop_.dispatch(0, error))
        return false;
    Clock::time_point now = Clock::now();
    while (!clients_.empty() && clients_.front()->deadline <= now)
        close_client(clients_.begin());
    if (probe_)
        probe_->on_time(now);
    return true;
}

void HealthEndpoint::accept_clients()
{
    // At most 16 per call, so a rush of connections cannot hold up the clients already accepted;
    // the others wait in the listen queue.
    for (int i = 0; i < 16; ++i) {
        platform::UniqueFd fd(::accept4(listener_.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        // Full: the oldest goes, so a flood of silent clients cannot keep
        // the balancer's check out.
        if (clients_.size() >= kMostClients)
            close_client(clients_.begin());
        clients_.push_back(std::make_unique<Client>(*this, std::move(fd)));
        // The client must know its place before the loop can report events for it.
        auto at = std::prev(clients_.end());
        (*at)->at = at;
        if (!loop_.add((*at)->fd.get(), EPOLLIN, at->get())) {
            clients_.erase(at);
            continue;
        }
    }
}

std::string HealthEndpoint::answer(std::string_view request) const
{
    HealthRequest parsed = read_health_request(request);
    // Draining outranks the probe: the answer is "draining" even while the outside is reachable.
    if (draining_)
        return answer_health_request(parsed, false, "draining");
    if (probe_)
        return answer_health_request(parsed, probe_->reachable(), probe_->state());
    return answer_health_request(parsed, true, "serving");
}

// Reads the request whole, then sends the answer and closes. A client is
// closed, never answered, when it ends or fails first.
void HealthEndpoint::on_client(std::list<std::unique_ptr<Client>>::iterator at, uint32_t events)
{
    Client& client = **at;
    if (client.out.empty()) {
        char chunk[kMostHealthRequestBytes];
        // Only the room left is asked for, so in never grows past kMostHealthRequestBytes.
        ssize_t got = ::recv(client.fd.get(), chunk, kMostHealthRequestBytes - client.in.size(), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0) {
            close_client(at);
            return;
        }
        client.in.append(chunk, static_cast<size_t>(got));
        if (read_health_request(client.in).status == HealthRequest::Status::incomplete)
            return;
        client.out = answer(client.in);
    } else if (events & (EPOLLERR | EPOLLHUP)) {
        close_client(at);
        return;
    }
    // Tried at once; EPOLLOUT is asked for only if something remains. Of a 300-byte answer with
    // 200 sent, the last 100 stay in out. MSG_NOSIGNAL turns a vanished peer into an error instead
    // of a SIGPIPE.
    ssize_t sent = ::send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL);
    if (sent > 0)
        client.out.erase(0, static_cast<size_t>(sent));
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        close_client(at);
        return;
    }
    if (!client.out.empty()) {
        loop_.modify(client.fd.get(), EPOLLOUT, &client);
        return;
    }
    // Closed without unread bytes left, so the answer is not lost to a reset.
    ::shutdown(client.fd.get(), SHUT_WR);
    char discard[512];
    [[maybe_unused]] ssize_t drained = ::recv(client.fd.get(), discard, sizeof discard, MSG_DONTWAIT);
    close_client(at);
}

void HealthEndpoint::close_client(std::list<std::unique_ptr<Client>>::iterator at)
{
    // Taken out of the loop while the descriptor is still open; the erase then destroys the Client
    // and closes it.
    loop_.remove((*at)->fd.get());
    clients_.erase(at);
}

} // namespace relays
