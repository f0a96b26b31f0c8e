#include "relays/core/tls_relay.h"

#include <openssl/err.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace relays {
namespace {

// Buffers filled and emptied each way per wake, so one busy connection
// leaves the loop to the others soon.
constexpr int kRounds = 4;

} // namespace

void TlsRelay::Buffer::hold(const std::string& initial)
{
    if (initial.empty())
        return;
    capacity = std::max(initial.size(), kBufferBytes);
    bytes = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bytes.get(), initial.data(), initial.size());
    filled(initial.size());
}

char* TlsRelay::Buffer::space()
{
    if (!bytes) {
        bytes = std::make_unique_for_overwrite<char[]>(kBufferBytes);
        capacity = kBufferBytes;
    }
    return bytes.get();
}

void TlsRelay::Buffer::release_if_empty()
{
    if (empty()) {
        bytes.reset();
        capacity = begin = end = 0;
    }
}

TlsRelay::TlsRelay(TlsStream stream) : ssl_(std::move(stream.ssl)), network_ended_(stream.network_ended)
{
    to_plain_.hold(stream.from_network);
    to_network_.hold(stream.to_network);
}

bool TlsRelay::fail(const std::string& what)
{
    error_ = what;
    return false;
}

TlsRelay::Progress TlsRelay::pump(int network, int plain)
{
    moved_ = 0;
    if (!decrypt_to_plain(plain) || !encrypt_from_plain(plain))
        return Progress::failed;
    pass_on_ends(network, plain);
    to_plain_.release_if_empty();
    to_network_.release_if_empty();
    return plain_shut_ && close_notify_sent_ ? Progress::finished : Progress::open;
}

// Network to plain: SSL_read fills the buffer while OpenSSL holds bytes
// already read, then one send takes it. False on a broken stream.
bool TlsRelay::decrypt_to_plain(int plain)
{
    for (int round = 0; round < kRounds; ++round) {
        read_wants_ = Want::nothing;
        if (to_plain_.empty() && !network_ended_) {
            char* space = to_plain_.space();
            size_t filled = 0;
            while (filled < kBufferBytes) {
                ERR_clear_error();
                int got = SSL_read(ssl_.get(), space + filled, static_cast<int>(kBufferBytes - filled));
                if (got > 0) {
                    filled += static_cast<size_t>(got);
                    // A read past what OpenSSL holds costs a system call
                    // that would most likely find nothing: send first.
                    if (!SSL_has_pending(ssl_.get()))
                        break;
                    continue;
                }
                int error = SSL_get_error(ssl_.get(), got);
                if (error == SSL_ERROR_WANT_READ) {
                    read_wants_ = Want::read;
                } else if (error == SSL_ERROR_WANT_WRITE) {
                    read_wants_ = Want::write;
                } else if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                    // close_notify, or the TCP stream ended without one:
                    // what runs inside has its own ends.
                    ERR_clear_error();
                    network_ended_ = true;
                } else {
                    return fail("TLS stream broken: " + tls_failure_reason(ssl_.get(), error));
                }
                break;
            }
            to_plain_.filled(filled);
            moved_ += filled;
        }
        if (!to_plain_.empty()) {
            ssize_t sent = ::send(plain, to_plain_.front(), to_plain_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                to_plain_.taken(static_cast<size_t>(sent));
                moved_ += static_cast<size_t>(sent);
            } else if (sent < 0 && errno != EAGAIN) {
                return fail(std::string("send: ") + std::strerror(errno));
            }
        }
        if (!to_plain_.empty() || read_wants_ != Want::nothing || network_ended_)
            break;
    }
    return true;
}

// Plain to network: one recv fills the buffer once empty, then SSL_write
// takes it record by record (a write that has to wait is repeated with
// the same bytes in front, as OpenSSL asks). False on a broken stream.
bool TlsRelay::encrypt_from_plain(int plain)
{
    for (int round = 0; round < kRounds; ++round) {
        write_wants_ = Want::nothing;
        if (to_network_.empty() && !plain_ended_) {
            ssize_t got = ::recv(plain, to_network_.space(), kBufferBytes, MSG_DONTWAIT);
            to_network_.filled(got > 0 ? static_cast<size_t>(got) : 0);
            if (got > 0)
                moved_ += static_cast<size_t>(got);
            else if (got == 0)
                plain_ended_ = true;
            else if (errno != EAGAIN)
                return fail(std::string("receive: ") + std::strerror(errno));
        }
        if (to_network_.empty())
            break;  // nothing more now, or the plain side has ended
        while (!to_network_.empty()) {
            ERR_clear_error();
            int written = SSL_write(ssl_.get(), to_network_.front(), static_cast<int>(to_network_.size()));
            if (written > 0) {
                to_network_.taken(static_cast<size_t>(written));
                moved_ += static_cast<size_t>(written);
                continue;
            }
            int error = SSL_get_error(ssl_.get(), written);
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                write_wants_ = error == SSL_ERROR_WANT_WRITE ? Want::write : Want::read;
                return true;
            }
            return fail("TLS stream broken while sending: " + tls_failure_reason(ssl_.get(), error));
        }
    }
    return true;
}

void TlsRelay::pass_on_ends(int network, int plain)
{
    if (network_ended_ && to_plain_.empty() && !plain_shut_) {
        ::shutdown(plain, SHUT_WR);
        plain_shut_ = true;
    }
    if (plain_ended_ && to_network_.empty() && !close_notify_sent_) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
        ::shutdown(network, SHUT_WR);
        close_notify_sent_ = true;
    }
}

uint32_t TlsRelay::network_events() const
{
    bool can_take = !network_ended_ && to_plain_.empty();
    bool read = can_take || write_wants_ == Want::read;
    bool write = read_wants_ == Want::write || write_wants_ == Want::write;
    return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
}

uint32_t TlsRelay::plain_events() const
{
    bool read = !plain_ended_ && to_network_.empty();
    // Bytes OpenSSL has read already wake nobody: the plain socket,
    // writable, brings the next turn.
    bool can_take = !network_ended_ && to_plain_.empty();
    bool write = !to_plain_.empty() || (can_take && SSL_has_pending(ssl_.get()));
    return (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
}

} // namespace relays
