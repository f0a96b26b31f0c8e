#pragma once

#include "child_process.h"
#include "proxy_peers.h"
#include "relay_fleet.h"
#include "relay_peers.h"
#include "signed_fixtures.h"
#include "staged_firewall.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A small network on loopback in which the tool has to find its way to the
// installer, staged with real servers: the vendor's HTTPS server with a
// signed installer, the relay server with kcptun-server in front of it and,
// where the staging has one, the user's SOCKS5 proxy. Who can reach what is
// decided by names: each process resolves them through a hosts file of its
// own (a private /etc/hosts), and the tool's file sends the relay server's
// name to a loopback address where nothing answers on TCP. The relay server
// listens for TLS on an address of its own (a certificate for its name from
// the stage's authority); its plain port is for kcptun-server and the open
// staging.
namespace stagetest {

enum class Staging {
    // The installer server is reachable directly.
    Open,
    // Direct connections and the relay server are refused; the user's proxy
    // (in the tool's config.ini) reaches the relay server's TLS listener
    // only, so the green channel, which goes through it over TLS, carries
    // the download.
    Blocked,
    // No proxy and the relay server's TCP port refused: the green channel
    // comes up but cannot reach anything; only the enhanced channel, over
    // KCP (UDP), gets through.
    BlockedGreen,
    // No direct way to the installer server and no proxy; the relay
    // server's name leads to a fleet of three (see relay_fleet.h), with
    // HAProxy in front.
    Fleet,
    // The same fleet with no balancer: the name leads to the three
    // servers' addresses.
    FleetByName,
    // As Blocked, but what is blocked is dropped, not refused: the
    // installer server and the relay server's TCP ports (plain and TLS) on
    // the tool's side, and the installer server on the proxy's side,
    // answer nothing at all. The user's proxy still reaches the relay
    // server's TLS listener, so the green channel carries the download.
    Dropped,
    // As BlockedGreen with drops: everything but KCP (UDP) is dropped, so
    // only the enhanced channel gets through.
    DroppedGreen,
    // As DroppedGreen, and the user's proxy in config.ini is behind the
    // dropping firewall too: the green channel's way out is dropped.
    DroppedProxy,
    // The installer server is reached directly, but each connection takes
    // 2.5 s to come up (then it delivers); the relay server's TCP ports are
    // dropped and only KCP gets through to it.
    SlowDirect,
};

const char* staging_name(Staging staging);

inline constexpr char kInstallerHost[] = "downloads.qupdate-demo.test";
inline constexpr char kRelayHost[] = "relay.qupdate-demo.test";
// Where the tool's hosts file sends the relay server's name when blocked:
// a loopback address on which only kcptun-server listens (on UDP).
inline constexpr char kBlockedAddress[] = "127.0.0.9";
// Where the relay server listens for TLS, and where its name leads the
// user's proxy.
inline constexpr char kRelayTlsAddress[] = "127.0.0.8";
// Where the second relay server listens, when the stage has one.
inline constexpr char kSecondRelayAddress[] = "127.0.0.10";
// Where the slow direct route leads the installer server's name.
inline constexpr char kSlowAddress[] = "127.0.0.11";
// How long a connection on the slow direct route takes to come up.
inline constexpr std::chrono::milliseconds kSlowConnect{2500};

// What an installation folder holds besides the tool.
struct InstallationOptions {
    bool green = true;          // greenlink.exe
    bool enhanced = true;       // turbolinkLocal.exe
    bool kcp_configured = true; // the relay server's KCP port in the settings
};

class NetworkStage {
public:
    // Starts the servers of `staging` in `folder` (which must exist and
    // stay while the stage lives). Nothing, with `error` set, when one of
    // them does not start.
    static std::unique_ptr<NetworkStage> start(const std::string& folder, Staging staging, std::string& error);

    ~NetworkStage();
    NetworkStage(const NetworkStage&) = delete;
    NetworkStage& operator=(const NetworkStage&) = delete;

    Staging staging() const { return staging_; }

    // Lays out an installation folder `folder` with the tool and the relay
    // programs copied from the build's installation folder `built`, and
    // sys/settings.ini (mode 0600) and sys/config.ini written for the
    // staging. True when everything is in place.
    bool make_installation(const std::string& built, const std::string& folder,
                           const InstallationOptions& options = {}) const;

    // `argv` run the way the tool sees the network (its hosts file).
    std::vector<std::string> as_tool(std::vector<std::string> argv) const;

    // The file the server hands out as the installer from now on.
    bool serve_installer(const std::string& file) const;
    // The signed installer of the stage's test authority.
    std::string signed_installer() { return fixtures_.signed_image(); }
    std::string signed_installer_of_size(uint64_t bytes) { return fixtures_.signed_image_of_size(bytes); }
    std::string unsigned_installer() { return fixtures_.unsigned_image(); }

    // A marker file beside the served installer (see served_file.h), e.g.
    // "cut" with "<bytes> <count>": the route breaks mid-transfer.
    bool mark_installer(const std::string& marker, const std::string& text) const;

    // The installer requests the server saw, one line each (the peer's
    // address first).
    std::vector<std::string> installer_requests() const;
    // What each installer answer sent: "<status> <range start or -> <body bytes>".
    std::vector<std::string> installer_answers() const;

    // Open staging only: a second relay server on kSecondRelayAddress and
    // the first one's port, which the relay server's name leads the tool
    // to as well (after the first), as a vendor's several relay servers
    // behind one name. Before the tool starts. True once it listens.
    bool start_second_relay_server();
    // The (first) relay server goes down at once (SIGKILL), its transfers
    // cut.
    void kill_relay_server();

    // Every password, key and login the stage writes into the tool's
    // settings and config.ini.
    static std::vector<std::string> planted_secrets();

    // A line for each server: what it is and where it listens; and how the
    // green channel reaches the relay server.
    std::vector<std::string> description() const;

    // The UDP port kcptun-server listens on: a kcptun-client of this stage
    // names it.
    uint16_t kcp_port() const;

    // The fleet stagings' relay servers; nothing in the others.
    RelayFleet* fleet() { return fleet_.get(); }

    // Whether the tool's settings have the green channel reach the relay
    // server over TLS: in the blocked stagings.
    bool green_link_tls() const { return staging_ != Staging::Open; }

    // Whether what blocks the tool drops it (no answer) rather than
    // refusing it.
    bool drops() const;

private:
    NetworkStage(const std::string& folder, Staging staging);
    bool start_servers(std::string& error);
    bool start_fleet(const std::string& certificate_file, const std::string& key_file, std::string& error);
    uint16_t relay_port() const;
    uint16_t relay_tls_port() const;
    bool start_firewall(std::string& error);
    std::string settings_ini(const InstallationOptions& options) const;
    std::string config_ini() const;

    std::string folder_;
    Staging staging_;
    sigtest::SignedFixtures fixtures_;
    std::string trusted_bundle_;
    std::string docroot_;
    std::string request_log_;
    std::string tool_hosts_;
    std::string relay_hosts_;
    relaytest::RelayDestinations relay_destinations_;
    std::optional<testsupport::TestHttpServer> installer_server_;
    std::optional<relaytest::RunningPeer> relay_server_;
    std::optional<relaytest::RunningPeer> second_relay_server_;
    std::optional<relaytest::RunningPeer> kcptun_server_;
    std::optional<testsupport::ProxyPeer> user_proxy_;
    std::unique_ptr<RelayFleet> fleet_;
    std::vector<testsupport::DroppingListener> dropping_;
    uint16_t dropped_proxy_port_ = 0;  // DroppedProxy: the user's proxy, dropped
    std::unique_ptr<testsupport::DelayedForwarder> slow_route_;
};

// Credentials of the stage, made up for it.
inline constexpr char kRelayUser[] = "stage-relay";
inline constexpr char kRelayPassword[] = "stage-relay-secret";
inline constexpr char kKcpKey[] = "stage-kcp-key";
inline constexpr char kProxyUser[] = "stage-proxy";
inline constexpr char kProxyPassword[] = "stage-proxy-secret";
inline constexpr char kGreenUser[] = "stage-green";
inline constexpr char kGreenPassword[] = "stage-green-secret";
inline constexpr char kEnhancedUser[] = "stage-enhanced";
inline constexpr char kEnhancedPassword[] = "stage-enhanced-secret";

} // namespace stagetest
