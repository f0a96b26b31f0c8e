// The parts of a connection that run TLS on one of its sockets: the bridge
// that carries the handshakes, and the relaying that takes the TLS stream
// over from it once the bytes flow.
#include "relays/core/relay_connection.h"

#include "relays/core/connection_io.h"

#include <sys/epoll.h>

namespace relays {

bool RelayConnection::wrap_client_in_tls(const TlsContext& context)
{
    // The handshakes' small messages go out at once on the real socket.
    set_no_delay(client_.get());
    std::string error;
    platform::UniqueFd inner;
    tls_ = TlsBridge::start(host_.loop(), context, std::move(client_), inner,
                            [this](const std::string& reason) { tls_failed(reason); }, error);
    if (!tls_) {
        host_.log(name() + " dropped: " + error);
        close();
        return false;
    }
    tls_side_ = TlsSide::client;
    client_ = std::move(inner);
    return true;
}

// The bridge ended the TLS stream on a fault: before the relay, the client
// learns of it the usual way (a client speaking TLS simply sees the
// connection end); a relaying connection ends.
void RelayConnection::tls_failed(const std::string& reason)
{
    if (phase_ == Phase::closed)
        return;
    if (tls_side_ == TlsSide::target && phase_ == Phase::hop) {
        fail_request(SocksReply::general_failure,
                     "TLS with proxy " + std::to_string(hop_index_ + 1) + " failed: " + reason);
        return;
    }
    host_.log(name() + " closed: TLS " + (tls_side_ == TlsSide::client ? "with the client" : "with the proxy") +
              " failed: " + reason);
    close();
}

// From here on the TLS stream is relayed without the bridge: the
// connection's side that ran through the bridge's socket pair becomes the
// network socket itself, and the bytes still on their way keep their
// order. `upstream` and `downstream` are what the connection already holds
// for the target and for the client. False (and the connection closed)
// when the bridge has already closed.
bool RelayConnection::take_over_tls(std::string upstream, std::string downstream)
{
    if (tls_->closed()) {
        host_.log(name() + " closed: the TLS stream ended before the relay began");
        close();
        return false;
    }
    const bool client_runs_tls = tls_side_ == TlsSide::client;
    platform::UniqueFd& pair_end = client_runs_tls ? client_ : target_;
    Side& side = client_runs_tls ? client_side_ : target_side_;
    if (side.registered)
        host_.loop().remove(pair_end.get());
    side.registered = side.hung_up = false;
    side.mask = 0;
    TlsStream stream = tls_->hand_over(pair_end.get());
    pair_end = std::move(stream.network);
    // What the connection read from the pair came before what was left in
    // it; what the bridge still had to encrypt, before the connection's own.
    std::string& from_tls = client_runs_tls ? upstream : downstream;
    std::string& to_tls = client_runs_tls ? downstream : upstream;
    stream.from_network.insert(0, from_tls);
    stream.to_network += to_tls;
    tls_relay_.emplace(std::move(stream));
    return true;
}

void RelayConnection::relay_tls()
{
    const bool client_runs_tls = tls_side_ == TlsSide::client;
    int network = client_runs_tls ? client_.get() : target_.get();
    int plain = client_runs_tls ? target_.get() : client_.get();
    switch (tls_relay_->pump(network, plain)) {
    case TlsRelay::Progress::failed:
        host_.log(name() + " closed: " + tls_relay_->error());
        close();
        return;
    case TlsRelay::Progress::finished:
        host_.log(name() + " to " + loggable_target(request_) + " done");
        close();
        return;
    case TlsRelay::Progress::open:
        break;
    }
    if (tls_relay_->moved() > 0)
        last_activity_ = Clock::now();
    update_interest();
}

} // namespace relays
