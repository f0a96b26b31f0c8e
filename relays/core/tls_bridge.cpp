/*
 * Carries a TLS connection's plain bytes to and from one end of a local socket pair, so that the
 * code holding the other end can work with an ordinary socket. start() makes the pair and watches
 * the network; pump() finishes the handshake first, then moves bytes both ways, passes on ended
 * streams and works out what to wait for next. Each direction holds at most one buffer and reads
 * no more until it is empty, so a slow receiver holds back its sender. Any step may close the
 * bridge, and those that can fail return false so that pump() stops. hand_over() ends the bridge
 * early and gives its session, socket and undelivered bytes to the caller.
 */
#include "relays/core/tls_bridge.h"

#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace relays {
namespace {

// One TLS record's worth of plain bytes.
constexpr size_t kRecordBytes = 16 * 1024;
// Records moved each way per wake, so one busy bridge leaves the loop to
// the others soon.
constexpr int kRounds = 8;

uint32_t events_for(bool read, bool write)
{
    return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
}

} // namespace

// Allocated on first use and left uninitialised, since SSL_read() or recv() writes the bytes
// before they are counted as filled.
char* TlsBridge::Held::space()
{
    if (!bytes)
        bytes = std::make_unique_for_overwrite<char[]>(kRecordBytes);
    return bytes.get();
}

// The caller's end of the pair is stored in inner only on success; on failure the result is null,
// error says why, and the descriptors taken so far are released.
std::unique_ptr<TlsBridge> TlsBridge::start(EventLoop& loop, const TlsContext& context, platform::UniqueFd network,
                                            platform::UniqueFd& inner, Failed failed, std::string& error)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return nullptr;
    }
    platform::UniqueFd ours(pair[0]);
    platform::UniqueFd theirs(pair[1]);
    UniqueSsl ssl = context.new_ssl(network.get(), error);
    if (!ssl)
        return nullptr;
    // A pin applies to the client role only; a server keeps it empty, which skips the check.
    std::string pin = context.is_server() ? std::string() : context.client_config().pin_sha256;
    std::unique_ptr<TlsBridge> bridge(new TlsBridge(loop, std::move(network), std::move(ours), std::move(ssl),
                                                    !context.is_server(), std::move(pin), std::move(failed)));
    bridge->update_interest();
    // Before the handshake is done only the network side is waited for, so this flag alone tells
    // whether the loop accepted the bridge.
    if (!bridge->network_side_.registered) {
        error = std::string("cannot watch: ") + std::strerror(errno);
        return nullptr;
    }
    inner = std::move(theirs);
    return bridge;
}

TlsBridge::TlsBridge(EventLoop& loop, platform::UniqueFd network, platform::UniqueFd inner, UniqueSsl ssl,
                     bool client, std::string pin, Failed failed)
    : loop_(loop), network_(std::move(network)), inner_(std::move(inner)), ssl_(std::move(ssl)), client_(client),
      pin_(std::move(pin)), failed_(std::move(failed))
{
    // A server waits for the ClientHello; a client sends it.
    handshake_wants_ = client_ ? Want::write : Want::read;
}

TlsBridge::~TlsBridge()
{
    close();
}

// May be called repeatedly: fail(), hand_over(), pump()'s steps and the destructor all lead here.
// Descriptors leave the loop before they are closed, because a closed number can be reused by
// another socket at once.
void TlsBridge::close()
{
    if (closed_)
        return;
    closed_ = true;
    if (network_side_.registered)
        loop_.remove(network_.get());
    if (inner_side_.registered)
        loop_.remove(inner_.get());
    network_side_.registered = inner_side_.registered = false;
    ssl_.reset();
    network_.reset();
    inner_.reset();
}

namespace {

// Everything a non-blocking socket has to read now, appended to `out`.
void read_all(int fd, std::string& out)
{
    char chunk[16 * 1024];
    for (;;) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        // End of stream, nothing to read now and an error all stop the loop alike; what was read
        // before stays in the output.
        if (got <= 0)
            return;
        out.append(chunk, static_cast<size_t>(got));
    }
}

} // namespace

// Gathers what is still under way in both directions, oldest bytes first. Towards the connection,
// bytes already in the pair were sent before those in to_inner_; towards the network, to_network_
// was read from the pair before what is still in it. Swapping either order would scramble the
// stream.
TlsStream TlsBridge::hand_over(int connection_end)
{
    TlsStream stream;
    read_all(connection_end, stream.from_network);
    if (!to_inner_.empty())
        stream.from_network.append(to_inner_.data(), to_inner_.size());
    if (!to_network_.empty())
        stream.to_network.assign(to_network_.data(), to_network_.size());
    read_all(inner_.get(), stream.to_network);
    stream.network_ended = network_ended_;
    if (network_side_.registered)
        loop_.remove(network_.get());
    if (inner_side_.registered)
        loop_.remove(inner_.get());
    network_side_.registered = inner_side_.registered = false;
    // Moved out before close(), which would otherwise free the session and close the socket the
    // caller is to receive.
    stream.network = std::move(network_);
    stream.ssl = std::move(ssl_);
    close();
    return stream;
}

// Closed before the owner is told, so the callback meets a bridge that watches nothing. Callers
// return false right after this, and pump() then does nothing more.
void TlsBridge::fail(const std::string& reason)
{
    close();
    // The last thing done: the owner may close its connection in answer.
    if (failed_)
        failed_(reason);
}

void TlsBridge::pump()
{
    if (closed_)
        return;
    if (!handshake_done_ && !handshake())
        return;
    // handshake() also returns true when it merely has to wait, so the flag is asked again before
    // any data is moved.
    if (!handshake_done_) {
        update_interest();
        return;
    }
    if (!decrypt_to_inner() || !encrypt_from_inner())
        return;
    pass_on_ends();
    // Both streams may just have ended, and a closed bridge has no descriptors left to watch.
    if (closed_)
        return;
    // An idle bridge need not keep its two 16 KB buffers; space() allocates again when bytes come.
    to_inner_.release_if_empty();
    to_network_.release_if_empty();
    update_interest();
}

// False when it failed (and the bridge is closed).
bool TlsBridge::handshake()
{
    // SSL_get_error() also looks at the thread's error queue, so an error left by another
    // connection could be mistaken for this one's.
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_.get());
    if (result != 1) {
        int error = SSL_get_error(ssl_.get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            handshake_wants_ = error == SSL_ERROR_WANT_READ ? Want::read : Want::write;
            return true;
        }
        fail(tls_failure_reason(ssl_.get(), error));
        return false;
    }
    // Checked before handshake_done_ is set, so no data passes in either direction to a server
    // with the wrong key.
    if (client_ && !pin_.empty() && !public_key_matches_pin(ssl_.get(), pin_)) {
        fail("pin mismatch (the server's public key is not the pinned one)");
        return false;
    }
    handshake_done_ = true;
    handshake_wants_ = Want::nothing;
    return true;
}

// Network to pair. False when it failed (and the bridge is closed).
bool TlsBridge::decrypt_to_inner()
{
    // Eight rounds of at most 16 KB move up to 128 KB this way in one call.
    for (int round = 0; round < kRounds; ++round) {
        read_wants_ = Want::nothing;
        // Nothing new is decrypted until the last piece has gone into the pair completely, which
        // bounds memory and keeps the order.
        if (to_inner_.empty() && !network_ended_) {
            ERR_clear_error();
            int got = SSL_read(ssl_.get(), to_inner_.space(), static_cast<int>(kRecordBytes));
            if (got > 0) {
                to_inner_.filled(static_cast<size_t>(got));
            } else {
                int error = SSL_get_error(ssl_.get(), got);
                if (error == SSL_ERROR_WANT_READ) {
                    read_wants_ = Want::read;
                } else if (error == SSL_ERROR_WANT_WRITE) {
                    // TLS may have to send protocol messages of its own before it can read on, so
                    // a read can wait for the network to be writable.
                    read_wants_ = Want::write;
                } else if (error == SSL_ERROR_ZERO_RETURN ||
                           (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                    // close_notify, or the TCP stream ended without one: what
                    // runs inside has its own ends, so the pair just ends.
                    ERR_clear_error();
                    network_ended_ = true;
                } else {
                    fail("TLS stream broken: " + tls_failure_reason(ssl_.get(), error));
                    return false;
                }
            }
        }
        if (!to_inner_.empty()) {
            ssize_t sent = ::send(inner_.get(), to_inner_.data(), to_inner_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                // The pair may take only part; the rest stays held and ends the loop below until
                // the pair is writable again.
                to_inner_.taken(static_cast<size_t>(sent));
            } else if (sent < 0 && errno != EAGAIN) {
                // The connection closed its end: nothing more to carry.
                close();
                return false;
            }
        }
        // Another round makes sense only if the piece was delivered in full, TLS is not waiting
        // for the socket and the stream goes on.
        if (!to_inner_.empty() || read_wants_ != Want::nothing || network_ended_)
            break;
    }
    return true;
}

// Pair to network. False when it failed (and the bridge is closed).
bool TlsBridge::encrypt_from_inner()
{
    for (int round = 0; round < kRounds; ++round) {
        write_wants_ = Want::nothing;
        if (to_network_.empty() && !inner_ended_) {
            ssize_t got = ::recv(inner_.get(), to_network_.space(), kRecordBytes, MSG_DONTWAIT);
            if (got > 0) {
                to_network_.filled(static_cast<size_t>(got));
            } else if (got == 0) {
                // The buffer is empty here, so the loop breaks below and pass_on_ends() tells the
                // network side.
                inner_ended_ = true;
            } else if (errno != EAGAIN) {
                close();
                return false;
            }
        }
        if (to_network_.empty())
            break;  // the pair has nothing more now, or has ended
        ERR_clear_error();
        // OpenSSL expects a write that had to wait to be repeated with the same data. It is,
        // because the buffer is refilled only once it is empty.
        int written = SSL_write(ssl_.get(), to_network_.data(), static_cast<int>(to_network_.size()));
        if (written > 0) {
            to_network_.taken(static_cast<size_t>(written));
            continue;
        }
        int error = SSL_get_error(ssl_.get(), written);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
            // A write can wait for the network to be readable, just as a read can wait for it to
            // be writable; update_interest() handles both crossings.
            write_wants_ = error == SSL_ERROR_WANT_WRITE ? Want::write : Want::read;
            break;
        }
        fail("TLS stream broken while sending: " + tls_failure_reason(ssl_.get(), error));
        return false;
    }
    return true;
}

// Each stream's end passed on to the other side; closed once both ended.
void TlsBridge::pass_on_ends()
{
    // Waits until the decrypted bytes are delivered, as nothing can be sent into the pair after
    // the shutdown. The other direction stays open, so a half-closed connection goes on working.
    if (network_ended_ && to_inner_.empty() && !inner_shut_) {
        ::shutdown(inner_.get(), SHUT_WR);
        inner_shut_ = true;
    }
    if (inner_ended_ && to_network_.empty() && !close_notify_sent_) {
        ERR_clear_error();
        // Sends close_notify without waiting for the peer's. The result is not looked at, so the
        // queue is cleared again to keep an error from reaching a later call.
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
        ::shutdown(network_.get(), SHUT_WR);
        close_notify_sent_ = true;
    }
    if (inner_shut_ && close_notify_sent_)
        close();
}

// Works out afresh from the current state what each descriptor must wait for, so it has to run
// after the state has settled, as the last step of a turn.
void TlsBridge::update_interest()
{
    bool network_read = false;
    bool network_write = false;
    bool inner_read = false;
    bool inner_write = false;
    if (!handshake_done_) {
        network_read = handshake_wants_ == Want::read;
        network_write = handshake_wants_ == Want::write;
    } else {
        // With bytes still held for the pair, the network is not watched for new data, and TCP
        // then slows the sender down.
        bool can_take = !network_ended_ && to_inner_.empty();
        network_read = can_take || write_wants_ == Want::read;
        // Either direction of TLS may need the socket writable, a read included.
        network_write = read_wants_ == Want::write || write_wants_ == Want::write;
        inner_read = !inner_ended_ && to_network_.empty();
        // Bytes OpenSSL has read already wake nobody: the pair, writable,
        // brings the next turn.
        inner_write = !to_inner_.empty() || (can_take && SSL_has_pending(ssl_.get()));
    }
    watch(network_side_, network_.get(), events_for(network_read, network_write));
    watch(inner_side_, inner_.get(), events_for(inner_read, inner_write));
}

// A descriptor with nothing to wait for is not watched at all: a hung-up
// socket would otherwise be reported on every turn.
void TlsBridge::watch(Side& side, int fd, uint32_t mask)
{
    if (mask == 0) {
        if (side.registered)
            loop_.remove(fd);
        side.registered = false;
        return;
    }
    if (!side.registered) {
        // The result is kept, so a descriptor the loop did not accept is offered again on the next
        // call that has something to wait for.
        side.registered = loop_.add(fd, mask, &side);
        side.mask = mask;
        return;
    }
    // An unchanged mask needs no call into the loop, which spares one on most busy turns.
    if (mask != side.mask) {
        loop_.modify(fd, mask, &side);
        side.mask = mask;
    }
}

} // namespace relays
