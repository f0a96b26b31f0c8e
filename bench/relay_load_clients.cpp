/*
 * Opens many SOCKS5 connections through the relay from one background thread and checks what each
 * receives against the test pattern. RelayLoadClients owns the plan, the result and the thread;
 * the thread runs a LoadSession, whose epoll loop first opens connections with a bounded number of
 * handshakes under way, then holds them for a fixed time. Events lead a connection from connecting
 * through handshaking to streaming, and a fault at any stage closes it and counts it once. Other
 * threads may watch the two atomics during the run, while the result itself is handed over by
 * joining the thread.
 */
#include "relay_load_clients.h"

#include "pattern_block.h"
#include "platform/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace relaybench {
namespace {

using Clock = std::chrono::steady_clock;

// Size of the receive buffer and of the pattern block alike, since take_pattern compares up to one
// whole read in a single step.
constexpr size_t kReadSpan = 64 * 1024;
// Upper bound on one wait, so that deadlines and silence are still noticed when no socket has
// anything to report.
constexpr int kWaitMs = 50;

// Stages only move forward, and failed is final. The first two are the ones counted in in_flight_.
enum class Stage : uint8_t { connecting, handshaking, streaming, failed };

// A connection's place in connections_ is also its epoll tag. Failed ones therefore stay in the
// vector with their descriptor closed, and no index ever shifts.
struct Connection {
    platform::UniqueFd fd;
    Stage stage = Stage::connecting;
    std::string answers;  // the proxy's handshake answers so far
    uint64_t offset = 0;  // pattern bytes received
    // Set anew when the handshake completes, so the time spent connecting does not count as
    // silence.
    Clock::time_point last_data;
};

// One run of the clients: its connections and its epoll set, on the
// thread that runs it.
class LoadSession {
public:
    // Keeps references to all four arguments, which must outlive the session; here they are
    // members of the RelayLoadClients whose thread runs it.
    LoadSession(const LoadPlan& plan, LoadResult& result, std::atomic<size_t>& established, std::atomic<bool>& holding)
        : plan_(plan), result_(result), established_(established), holding_(holding),
          request_(socks5_request_bytes(plan.relay, plan.target_port)), pattern_(kReadSpan), buffer_(kReadSpan)
    {
        connections_.reserve(plan.connections);
    }

    void run();

private:
    void open_one();
    void on_events(size_t index, uint32_t events);
    void on_connected(Connection& connection);
    void on_readable(Connection& connection);
    bool take_pattern(Connection& connection, const char* bytes, size_t count);
    void check_silence(Clock::time_point now);
    void fail(Connection& connection, const std::string& kind);

    const LoadPlan& plan_;
    LoadResult& result_;
    std::atomic<size_t>& established_;
    std::atomic<bool>& holding_;
    const std::string request_;
    const PatternBlock pattern_;
    // Shared by all connections: there is one thread, and each read is used up before the next one
    // begins.
    std::vector<char> buffer_;
    platform::UniqueFd epoll_;
    std::vector<Connection> connections_;
    // Raised by open_one and lowered exactly once per connection, either on reaching streaming or
    // in fail when it had not got that far.
    size_t in_flight_ = 0;
};

void LoadSession::run()
{
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) {
        result_.stopped_opening = std::string("epoll: ") + std::strerror(errno);
        // Nothing will be held, but a caller polling holding() must not wait until its own
        // deadline.
        holding_ = true;
        return;
    }
    const Clock::time_point started = Clock::now();
    const Clock::time_point connect_deadline = started + plan_.connect_time;
    Clock::time_point hold_end = Clock::time_point::max();
    Clock::time_point last_check = started;
    std::vector<epoll_event> events(256);
    for (;;) {
        Clock::time_point now = Clock::now();
        // Each turn refills the window of handshakes as earlier ones finish or fail. Once holding_
        // is set nothing more is opened.
        if (!holding_) {
            while (connections_.size() < plan_.connections && in_flight_ < plan_.in_flight &&
                   result_.stopped_opening.empty())
                open_one();
            const bool all_tried = connections_.size() == plan_.connections || !result_.stopped_opening.empty();
            // The hold begins when everything was tried and nothing is pending, or at the
            // deadline, when connections still on the way are failed. Its length counts from here
            // and not from the start, so slow connecting does not shorten it.
            if ((all_tried && in_flight_ == 0) || now >= connect_deadline) {
                for (Connection& connection : connections_) {
                    if (connection.stage == Stage::connecting || connection.stage == Stage::handshaking)
                        fail(connection, "not established within the connect time");
                }
                result_.connect_seconds = std::chrono::duration<double>(now - started).count();
                hold_end = now + plan_.hold;
                holding_ = true;
            }
        } else if (now >= hold_end) {
            result_.hold_seconds = std::chrono::duration<double>(plan_.hold).count();
            break;
        }
        // An interrupted wait returns -1: the loop below then does nothing, and the next turn
        // waits again.
        const int ready = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), kWaitMs);
        for (int i = 0; i < ready; ++i)
            on_events(static_cast<size_t>(events[static_cast<size_t>(i)].data.u64),
                      events[static_cast<size_t>(i)].events);
        now = Clock::now();
        if (now - last_check >= std::chrono::milliseconds(500)) {
            check_silence(now);
            last_check = now;
        }
    }
    // Whatever is still streaming when the time is up got through its handshake and had no fault.
    for (const Connection& connection : connections_)
        result_.held += connection.stage == Stage::streaming ? 1 : 0;
}

void LoadSession::open_one()
{
    // Non-blocking, so connect returns at once with EINPROGRESS and one thread can have hundreds
    // under way.
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        result_.stopped_opening = std::string("socket: ") + std::strerror(errno);
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(plan_.relay.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        // Out of local ports or descriptors: the machine's limit, not a
        // fault of the relay.
        result_.stopped_opening = std::string("connect: ") + std::strerror(errno);
        return;
    }
    // The index is the place the connection is about to take. Registering before push_back is fine
    // because events are only fetched later, on this same thread; on failure nothing was added,
    // and the descriptor closes on return.
    const size_t index = connections_.size();
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    event.data.u64 = index;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &event) != 0) {
        result_.stopped_opening = std::string("epoll_ctl: ") + std::strerror(errno);
        return;
    }
    connections_.push_back(Connection{std::move(fd), Stage::connecting, {}, 0, Clock::now()});
    ++in_flight_;
}

void LoadSession::on_events(size_t index, uint32_t events)
{
    if (index >= connections_.size())
        return;
    Connection& connection = connections_[index];
    if (connection.stage == Stage::connecting) {
        if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
            on_connected(connection);
        return;
    }
    // Hang-ups and errors also go to on_readable, where recv tells whether the stream ended or
    // which error occurred, after any data still queued.
    if (connection.stage != Stage::failed && (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)))
        on_readable(connection);
}

void LoadSession::on_connected(Connection& connection)
{
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable only means that the connect attempt is over; SO_ERROR tells whether it
    // succeeded.
    if (::getsockopt(connection.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        fail(connection, std::string("connect: ") + std::strerror(error));
        return;
    }
    // A few dozen bytes: a fresh socket takes them whole.
    const ssize_t sent = ::send(connection.fd.get(), request_.data(), request_.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(request_.size())) {
        fail(connection, "handshake not sent whole");
        return;
    }
    // EPOLLOUT is dropped now: an idle socket is nearly always writable and would wake every wait.
    // The change replaces the tag as well, so the index is worked out again from the element's
    // address.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = static_cast<uint64_t>(&connection - connections_.data());
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event);
    connection.stage = Stage::handshaking;
}

void LoadSession::on_readable(Connection& connection)
{
    // Reads until the socket is empty, ends or fails, passing from handshake to pattern within the
    // same loop if the data does.
    for (;;) {
        const ssize_t got = ::recv(connection.fd.get(), buffer_.data(), buffer_.size(), 0);
        if (got == 0) {
            fail(connection, connection.stage == Stage::handshaking ? "closed in the handshake" : "stream ended");
            return;
        }
        if (got < 0) {
            if (errno != EAGAIN)
                fail(connection, std::string("receive: ") + std::strerror(errno));
            return;
        }
        const char* bytes = buffer_.data();
        size_t count = static_cast<size_t>(got);
        if (connection.stage == Stage::handshaking) {
            connection.answers.append(bytes, count);
            std::string error;
            // An error text means the handshake failed, an empty value that the answers are still
            // incomplete; otherwise it is the length they take up.
            const std::optional<size_t> whole = socks5_answers_length(connection.answers, plan_.relay.with_login(), error);
            if (!error.empty()) {
                fail(connection, error);
                return;
            }
            if (!whole)
                continue;
            // Pattern bytes may follow the answers in the same read.
            const std::string rest = connection.answers.substr(*whole);
            connection.answers = std::string();
            connection.stage = Stage::streaming;
            connection.last_data = Clock::now();
            // The stage is already streaming here, so if the pattern bytes checked below turn out
            // wrong, fail does not lower in_flight_ a second time.
            --in_flight_;
            ++result_.established;
            established_.store(result_.established);
            if (!rest.empty() && !take_pattern(connection, rest.data(), rest.size()))
                return;
            continue;
        }
        if (!take_pattern(connection, bytes, count))
            return;
    }
}

bool LoadSession::take_pattern(Connection& connection, const char* bytes, size_t count)
{
    // Compared at the connection's own position: after 1024 good bytes, the next ones must match
    // the pattern from offset 1024 on. The offset moves only after a match.
    if (std::memcmp(bytes, pattern_.at(connection.offset), count) != 0) {
        fail(connection, "wrong bytes");
        return false;
    }
    connection.offset += count;
    connection.last_data = Clock::now();
    result_.bytes += count;
    return true;
}

void LoadSession::check_silence(Clock::time_point now)
{
    for (Connection& connection : connections_) {
        // Earlier stages are left out, as the connect deadline bounds them. Checks run about twice
        // a second, so silence is noticed up to roughly half a second past the limit.
        if (connection.stage == Stage::streaming && now - connection.last_data > plan_.silence_limit)
            fail(connection, "silent for longer than " + std::to_string(plan_.silence_limit.count()) + " ms");
    }
}

void LoadSession::fail(Connection& connection, const std::string& kind)
{
    // Makes a repeated call harmless, so each connection adds at most one fault, under the first
    // kind seen.
    if (connection.stage == Stage::failed)
        return;
    if (connection.stage == Stage::connecting || connection.stage == Stage::handshaking)
        --in_flight_;
    connection.stage = Stage::failed;
    // Closing the descriptor also takes it out of the epoll set, so no further events arrive for
    // it.
    connection.fd.reset();
    connection.answers = std::string();
    ++result_.faults;
    ++result_.faults_by_kind[kind];
}

} // namespace

std::unique_ptr<RelayLoadClients> RelayLoadClients::start(const LoadPlan& plan)
{
    std::unique_ptr<RelayLoadClients> clients(new RelayLoadClients(plan));
    // The thread works on the object's own members through a plain pointer. That holds because the
    // object stays put on the heap and its destructor joins the thread before the members go.
    clients->thread_ = std::thread([self = clients.get()] {
        LoadSession session(self->plan_, self->result_, self->established_, self->holding_);
        session.run();
    });
    return clients;
}

RelayLoadClients::~RelayLoadClients()
{
    if (thread_.joinable())
        thread_.join();
}

// Joining makes the thread's plain writes to the result visible here. A second call returns the
// same result without waiting.
LoadResult RelayLoadClients::finish()
{
    if (thread_.joinable())
        thread_.join();
    return result_;
}

} // namespace relaybench
