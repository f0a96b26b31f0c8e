#pragma once

#include "haproxy_process.h"
#include "relay_peers.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Three relay servers, each on a loopback address of its own with the same
// plain, TLS and KCP ports and a kcptun-server beside it, as a vendor runs
// several behind one name: either with HAProxy in front (TCP mode, the
// PROXY protocol v2 to each server, health checks on each server's
// GET /health) on an address of its own, or with no balancer, the name
// leading to the three addresses.
namespace stagetest {

enum class FleetForm {
    Balancer,
    SeveralAddresses,
};

inline constexpr size_t kFleetSize = 3;
inline constexpr std::array<const char*, kFleetSize> kFleetAddresses = {"127.0.0.21", "127.0.0.22", "127.0.0.23"};
// Where HAProxy listens, with the servers' port numbers.
inline constexpr char kBalancerAddress[] = "127.0.0.20";

// What every server of the fleet is started with.
struct FleetPlan {
    FleetForm form = FleetForm::Balancer;
    std::string folder;  // the servers' logs, HAProxy's files
    relaytest::RelayLogin login;
    relaytest::RelayDestinations destinations;
    std::string hosts_file;  // the servers' /etc/hosts
    std::string certificate_file;  // the TLS listeners' chain and key
    std::string key_file;
    std::string kcp_key;
};

// Thread: one thread starts, stops and restarts the servers; the ports and
// addresses may be read on any thread meanwhile (they stay as the first
// start set them). Owns every process it starts; they end with it.
class RelayFleet {
public:
    // Nothing, with `error` set, when a server or the balancer does not
    // come up.
    static std::unique_ptr<RelayFleet> start(const FleetPlan& plan, std::string& error);

    FleetForm form() const { return plan_.form; }
    uint16_t port() const { return port_; }
    uint16_t tls_port() const { return tls_port_; }
    uint16_t kcp_port() const { return kcp_port_; }
    // Where the relay server's name leads the tool: the balancer, or the
    // three servers.
    std::vector<std::string> name_addresses() const;

    // Server `index` goes down at once (SIGKILL), its transfers cut.
    void kill(size_t index);
    // SIGTERM to server `index`: it takes no new clients and ends once its
    // transfers are done. True once it has ended, within `timeout`.
    bool stop(size_t index, std::chrono::milliseconds timeout);
    // Server `index`, once ended, started again on its addresses and ports; true
    // once it serves (and, with the balancer, HAProxy has it UP again).
    bool restart(size_t index, std::string& error);
    // Whether server `index` is running now.
    bool running(size_t index);

    // The process of server `index` (-1 while it is down) and of HAProxy
    // (-1 without one).
    pid_t server_pid(size_t index) const { return servers_[index] ? servers_[index]->process.pid() : -1; }
    pid_t balancer_pid() const { return haproxy_ ? haproxy_->pid() : -1; }

    // Clients server `index` took, from its log, in all its runs.
    size_t clients_served(size_t index) const;

    // A line for each server and the balancer.
    std::vector<std::string> description() const;

private:
    explicit RelayFleet(FleetPlan plan) : plan_(std::move(plan)) {}
    bool start_server(size_t index, std::string& error);
    std::string haproxy_config() const;
    std::string log_path(size_t index) const;

    FleetPlan plan_;
    uint16_t port_ = 0;
    uint16_t tls_port_ = 0;
    uint16_t kcp_port_ = 0;
    std::array<uint16_t, kFleetSize> health_ports_{};
    std::array<int, kFleetSize> runs_{};
    std::array<std::optional<relaytest::RunningPeer>, kFleetSize> servers_;
    std::array<std::optional<relaytest::RunningPeer>, kFleetSize> kcptun_servers_;
    std::optional<testsupport::HaproxyProcess> haproxy_;
};

} // namespace stagetest
