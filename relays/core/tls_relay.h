#pragma once

#include "platform/unique_fd.h"
#include "relays/core/tls_context.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace relays {

// A TLS stream as a relaying connection takes it over from its bridge: the
// network socket and its SSL, the plain bytes already on their way each
// direction, and whether the peer had already ended its stream.
struct TlsStream {
    platform::UniqueFd network;
    UniqueSsl ssl;
    std::string from_network;  // decrypted, not yet delivered to the plain side
    std::string to_network;    // plain, not yet encrypted
    bool network_ended = false;
};

// Moves the bytes of a relaying connection both ways between a TLS stream
// and a plain socket, decrypting straight into one bounded buffer and
// encrypting straight out of another: no socket pair between them, so each
// byte is copied once into user space and once out. A buffer is filled
// only once empty, holds at most kBufferBytes, and is let go when empty
// after a turn, so an idle direction holds no memory.
//
// Ends pass on as a bridge passes them: close_notify or the end of the
// TCP stream shuts the plain socket for writing; the plain socket's end
// sends close_notify and shuts the network socket for writing.
//
// Thread: the event loop's; it owns the SSL, not the descriptors.
class TlsRelay {
public:
    static constexpr size_t kBufferBytes = 64 * 1024;

    explicit TlsRelay(TlsStream stream);
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    enum class Progress { open, finished, failed };

    // Moves what it can both ways without blocking, a bounded number of
    // rounds. `finished` once both streams have ended and everything was
    // delivered; `failed` (see error()) on a broken TLS stream or socket.
    Progress pump(int network, int plain);

    // The epoll events each descriptor should be watched for now.
    uint32_t network_events() const;
    uint32_t plain_events() const;

    // Bytes read or written by the last pump().
    size_t moved() const { return moved_; }
    const std::string& error() const { return error_; }

private:
    enum class Want : uint8_t { nothing, read, write };

    // Bytes between a read and a write, from `begin` to `end` of a buffer
    // made for a read into an empty one (no larger than kBufferBytes, but
    // for the bytes a connection starts with).
    struct Buffer {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0;
        size_t begin = 0;
        size_t end = 0;
        bool empty() const { return begin == end; }
        size_t size() const { return end - begin; }
        const char* front() const { return bytes.get() + begin; }
        void hold(const std::string& initial);
        char* space();  // kBufferBytes, for a read into an empty buffer
        void filled(size_t count) { begin = 0, end = count; }
        void taken(size_t count) { begin += count; }
        void release_if_empty();
    };

    bool decrypt_to_plain(int plain);
    bool encrypt_from_plain(int plain);
    void pass_on_ends(int network, int plain);
    bool fail(const std::string& what);

    UniqueSsl ssl_;
    Buffer to_plain_;    // decrypted, for the plain socket
    Buffer to_network_;  // from the plain socket, for SSL_write
    Want read_wants_ = Want::nothing;
    Want write_wants_ = Want::nothing;
    bool network_ended_ = false;
    bool plain_ended_ = false;
    bool plain_shut_ = false;
    bool close_notify_sent_ = false;
    size_t moved_ = 0;
    std::string error_;
};

} // namespace relays
