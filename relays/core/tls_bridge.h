#pragma once

#include "platform/unique_fd.h"
#include "relays/core/event_loop.h"
#include "relays/core/tls_context.h"
#include "relays/core/tls_relay.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace relays {

// One TLS connection turned into a plain stream for the rest of a relay
// connection: the bridge holds the network socket TLS runs on and one end
// of a socket pair; the connection gets the other end and reads and writes
// plain bytes there, as on any socket (handshakes, splice). The bridge
// runs the TLS handshake first (accepting or connecting, as its context
// says), then decrypts what the network sends into the pair and encrypts
// what the connection writes into it, one TLS record at a time each way,
// so it holds at most two records of bytes. An end of either stream is
// passed on to the other (close_notify and a TCP half-close one way, a
// half-close of the pair the other).
//
// Thread: the event loop's. Watches its descriptors on `loop` until
// close(); may be destroyed only after the batch of events that closed it
// (its watchers may still be named in that batch).
class TlsBridge {
public:
    // Said once when the bridge fails (handshake, certificate, pin, a
    // broken stream), after it has closed itself: a few words for the log,
    // never a secret. The connection usually closes in answer.
    using Failed = std::function<void(const std::string& reason)>;

    // Starts the handshake on `network` (connected, non-blocking).
    // `inner` receives the connection's end of the pair. Empty with
    // `error` when the bridge cannot be set up.
    static std::unique_ptr<TlsBridge> start(EventLoop& loop, const TlsContext& context, platform::UniqueFd network,
                                            platform::UniqueFd& inner, Failed failed, std::string& error);

    ~TlsBridge();
    TlsBridge(const TlsBridge&) = delete;
    TlsBridge& operator=(const TlsBridge&) = delete;

    // Stops watching and closes the bridge's descriptors. Idempotent.
    void close();

    // Ends the bridge's part once its connection relays: gives back the
    // network socket and its SSL with every byte still on its way (what
    // the connection has not read from `connection_end` yet, then what
    // the bridge holds, toward the connection; what the bridge holds,
    // then what is left in the pair, toward the network), and closes the
    // bridge. Only after the handshake, on a bridge that has not closed.
    TlsStream hand_over(int connection_end);

    bool handshake_done() const { return handshake_done_; }
    bool closed() const { return closed_; }

private:
    struct Side : Watcher {
        explicit Side(TlsBridge& owner) : owner(owner) {}
        void on_events(uint32_t) override { owner.pump(); }
        TlsBridge& owner;
        uint32_t mask = 0;
        bool registered = false;
    };
    enum class Want : uint8_t { nothing, read, write };
    // One record's worth of bytes on their way between the pair and TLS:
    // read straight into it, written out from `begin`, refilled only once
    // empty. Made for a read and let go once empty after a turn, so a
    // quiet direction or link holds no buffer.
    struct Held {
        std::unique_ptr<char[]> bytes;
        size_t begin = 0;
        size_t end = 0;
        bool empty() const { return begin == end; }
        size_t size() const { return end - begin; }
        const char* data() const { return bytes.get() + begin; }
        char* space();  // the whole buffer, for a read into an empty one
        void filled(size_t count) { begin = 0, end = count; }
        void taken(size_t count) { begin += count; }
        void release_if_empty()
        {
            if (empty())
                bytes.reset();
        }
    };

    TlsBridge(EventLoop& loop, platform::UniqueFd network, platform::UniqueFd inner, UniqueSsl ssl, bool client,
              std::string pin, Failed failed);

    void pump();
    bool handshake();
    bool decrypt_to_inner();
    bool encrypt_from_inner();
    void pass_on_ends();
    void update_interest();
    void watch(Side& side, int fd, uint32_t mask);
    void fail(const std::string& reason);

    EventLoop& loop_;
    platform::UniqueFd network_;
    platform::UniqueFd inner_;
    UniqueSsl ssl_;
    bool client_;
    std::string pin_;
    Failed failed_;
    Side network_side_{*this};
    Side inner_side_{*this};

    bool handshake_done_ = false;
    bool closed_ = false;
    Want handshake_wants_ = Want::write;
    Want read_wants_ = Want::nothing;   // what SSL_read waits for
    Want write_wants_ = Want::nothing;  // what SSL_write waits for
    Held to_inner_;                     // decrypted, not yet in the pair
    Held to_network_;                   // from the pair, not yet encrypted
    bool network_ended_ = false;        // close_notify, or the end of the TCP stream
    bool inner_ended_ = false;          // the connection shut its end for writing
    bool inner_shut_ = false;           // the pair told of network_ended_
    bool close_notify_sent_ = false;
};

} // namespace relays
