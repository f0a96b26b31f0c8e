/*
 * Runs the relay servers with a kcptun-server beside each and, in the balancer form, one HAProxy
 * in front. Servers come up one after another; the ports the first one gets are kept in the object
 * and asked of the rest, and HAProxy's configuration is written from them, so HAProxy starts last.
 * Taking a server down empties its slot, and a restart fills it again through the same routine as
 * the first start. Each start has a log file of its own, and the count of clients is added up from
 * those files.
 */
#include "relay_fleet.h"

#include "temp_dir.h"

#include <signal.h>

#include <fstream>
#include <thread>

namespace stagetest {
namespace {

using namespace std::chrono_literals;

// The balancer's backends for the plain and the TLS port.
constexpr char kPlainBackend[] = "relays_plain";
constexpr char kTlsBackend[] = "relays_tls";

// Names count from one, so index 0 is "relay1". Log files, HAProxy's server lines and the status
// queries all use this name and have to agree on it.
std::string server_name(size_t index)
{
    return "relay" + std::to_string(index + 1);
}

} // namespace

std::unique_ptr<RelayFleet> RelayFleet::start(const FleetPlan& plan, std::string& error)
{
    // From here on an early return destroys the fleet, and with it the servers started so far.
    std::unique_ptr<RelayFleet> fleet(new RelayFleet(plan));
    // The first server takes free ports; the others and the balancer use
    // the same numbers on their own addresses, as one setting names them.
    for (size_t index = 0; index < kFleetSize; ++index) {
        if (!fleet->start_server(index, error))
            return nullptr;
    }
    if (plan.form == FleetForm::Balancer) {
        fleet->haproxy_ = testsupport::HaproxyProcess::start(plan.folder, fleet->haproxy_config());
        if (!fleet->haproxy_) {
            error = "HAProxy did not start: " + testsupport::read_file(plan.folder + "/haproxy.log");
            return nullptr;
        }
        for (size_t index = 0; index < kFleetSize; ++index) {
            for (const char* backend : {kPlainBackend, kTlsBackend}) {
                // Three servers in two backends make six waits of up to 10 s each. A fleet is
                // returned only after HAProxy has reported every server UP for both ports.
                if (!fleet->haproxy_->wait_for_status(backend, server_name(index), "UP", 10s)) {
                    error = "HAProxy does not have " + server_name(index) + " UP in " + backend + ": " +
                            fleet->haproxy_->server_status(backend, server_name(index));
                    return nullptr;
                }
            }
        }
    }
    return fleet;
}

std::string RelayFleet::log_path(size_t index) const
{
    return plan_.folder + "/" + server_name(index) + "-run" + std::to_string(runs_[index]) + ".log";
}

// Used for the first start and for restarts. A port that is still 0 has not been settled yet; once
// set it is asked for again, so HAProxy's configuration and the addresses given to clients stay
// valid.
bool RelayFleet::start_server(size_t index, std::string& error)
{
    const bool balanced = plan_.form == FleetForm::Balancer;
    const std::string address = kFleetAddresses[index];
    // Behind the balancer each listener takes the PROXY header, from
    // HAProxy only (its connections come from 127.0.0.1), and the health
    // check tells HAProxy when the server drains. A transfer may go on for
    // 20 s once a drain begins.
    std::vector<std::string> settings = {"drain_timeout_ms=20000",
                                         "health_listen_address=" + address,
                                         "health_listen_port=" + std::to_string(health_ports_[index])};
    if (balanced)
        settings.insert(settings.end(), {"proxy_protocol=1", "tls_proxy_protocol=1", "trusted_proxies=127.0.0.1"});
    // Has to come before log_path, which puts this count in the file name: the first start logs to
    // "relay1-run1.log", a restart to "relay1-run2.log". A start that fails uses up a number too.
    ++runs_[index];
    servers_[index] = relaytest::start_relay_server(plan_.login, plan_.destinations, plan_.hosts_file,
                                                    log_path(index),
                                                    {plan_.certificate_file, plan_.key_file, address, tls_port_},
                                                    address + ":" + std::to_string(port_), settings);
    if (!servers_[index]) {
        error = server_name(index) + " did not start: " + testsupport::read_file(log_path(index));
        return false;
    }
    // Set once: a restart takes the same ports again.
    if (port_ == 0) {
        port_ = servers_[index]->port;
        tls_port_ = servers_[index]->tls_port;
    }
    // Kept for each server separately, unlike the plain, TLS and KCP ports, which the fleet
    // shares.
    if (health_ports_[index] == 0)
        health_ports_[index] = servers_[index]->health_port;
    if (kcptun_servers_[index])
        return true;
    // kcptun-server stays while its relay server restarts. Behind the
    // balancer it hands KCP clients to HAProxy, which adds the header the
    // servers ask of everyone.
    kcptun_servers_[index] = relaytest::start_kcptun_server(port_, plan_.kcp_key, address,
                                                            balanced ? kBalancerAddress : address, kcp_port_);
    if (!kcptun_servers_[index]) {
        error = "kcptun-server of " + server_name(index) + " did not start";
        return false;
    }
    kcp_port_ = kcptun_servers_[index]->port;
    return true;
}

// Valid only once every server has started, since it writes out the plain, TLS and health ports
// they took.
std::string RelayFleet::haproxy_config() const
{
    // "redispatch 1" lets each retry go to another server, so a client is not tied to one that has
    // just gone down.
    std::string text = "defaults\n"
                       "  mode tcp\n"
                       "  timeout connect 2s\n"
                       "  timeout client 60s\n"
                       "  timeout server 60s\n"
                       "  retries 3\n"
                       "  option redispatch 1\n"
                       "  balance leastconn\n"
                       "  option httpchk GET /health\n\n";
    struct Port {
        const char* backend;
        uint16_t port;
    };
    for (const Port& way : {Port{kPlainBackend, port_}, Port{kTlsBackend, tls_port_}}) {
        const std::string port = std::to_string(way.port);
        text += std::string("frontend ") + way.backend + "_in\n  bind " + kBalancerAddress + ":" + port +
                "\n  default_backend " + way.backend + "\n\nbackend " + way.backend + "\n  source 127.0.0.1\n";
        // Checks go to the server's health port, not the traffic port. At one check every 200 ms,
        // two failures in a row mark a server down and a single success brings it back.
        for (size_t index = 0; index < kFleetSize; ++index)
            text += "  server " + server_name(index) + " " + kFleetAddresses[index] + ":" + port +
                    " send-proxy-v2 check port " + std::to_string(health_ports_[index]) +
                    " inter 200 fall 2 rise 1\n";
        text += "\n";
    }
    return text;
}

std::vector<std::string> RelayFleet::name_addresses() const
{
    if (plan_.form == FleetForm::Balancer)
        return {kBalancerAddress};
    return {kFleetAddresses.begin(), kFleetAddresses.end()};
}

// The slot is emptied at once, so the server counts as down and may be restarted. Does nothing for
// a server that is already down.
void RelayFleet::kill(size_t index)
{
    if (servers_[index])
        servers_[index]->process.kill();
    servers_[index].reset();
}

bool RelayFleet::stop(size_t index, std::chrono::milliseconds timeout)
{
    if (!servers_[index])
        return true;
    servers_[index]->process.signal(SIGTERM);
    // On a timeout the slot is kept, because the server may still be finishing its transfers; a
    // later call to running notices when it has ended.
    if (!servers_[index]->process.wait(timeout))
        return false;
    servers_[index].reset();
    return true;
}

// Polls with a zero timeout. It is not const because it empties the slot of a server that has
// ended by itself.
bool RelayFleet::running(size_t index)
{
    if (servers_[index] && servers_[index]->process.wait(0ms))
        servers_[index].reset();  // it ended (and is reaped now)
    return servers_[index].has_value();
}

bool RelayFleet::restart(size_t index, std::string& error)
{
    // Asking running, rather than looking at the slot, also lets a server through that ended after
    // stop had timed out.
    if (running(index)) {
        error = server_name(index) + " is still running";
        return false;
    }
    if (!start_server(index, error))
        return false;
    if (!haproxy_)
        return true;
    // HAProxy kept running with its old configuration, which still fits because the server came
    // back on the same ports.
    for (const char* backend : {kPlainBackend, kTlsBackend}) {
        if (!haproxy_->wait_for_status(backend, server_name(index), "UP", 10s)) {
            error = "HAProxy does not have " + server_name(index) + " UP again in " + backend;
            return false;
        }
    }
    return true;
}

size_t RelayFleet::clients_served(size_t index) const
{
    size_t served = 0;
    // Runs are numbered from 1, matching log_path. Four lines ending in " open" in run 1 and three
    // in run 2 give 7; a log that cannot be opened adds nothing.
    for (int run = 1; run <= runs_[index]; ++run) {
        std::ifstream log(plan_.folder + "/" + server_name(index) + "-run" + std::to_string(run) + ".log");
        std::string line;
        while (std::getline(log, line))
            if (line.ends_with(" open"))
                ++served;
    }
    return served;
}

std::vector<std::string> RelayFleet::description() const
{
    std::vector<std::string> lines;
    // These three ports are the same for the whole fleet, so the text is built once; only the
    // address and the health port differ between the lines.
    const std::string ports = ":" + std::to_string(port_) + ", TLS :" + std::to_string(tls_port_) + ", KCP (UDP) :" +
                              std::to_string(kcp_port_);
    for (size_t index = 0; index < kFleetSize; ++index)
        lines.push_back(server_name(index) + "            " + kFleetAddresses[index] + ports + ", health check :" +
                        std::to_string(health_ports_[index]) +
                        (haproxy_ ? " (takes the PROXY header from HAProxy only)" : ""));
    if (haproxy_)
        lines.push_back(std::string("HAProxy           ") + kBalancerAddress + ":" + std::to_string(port_) +
                        " and TLS :" + std::to_string(tls_port_) +
                        " in TCP mode, send-proxy-v2, GET /health checks; the kcptun-servers hand to it");
    return lines;
}

} // namespace stagetest
