/*
 * Builds a small network on local addresses around the tool under test and writes the files that
 * steer the tool through it. The staging chosen at the start decides which servers run, which
 * ports drop connections and which address each name leads to. Starting goes from the certificates
 * over the servers to the hosts files, as later steps need the ports of earlier ones. A test then
 * makes an installation, whose settings carry those ports and logins, runs the tool behind the
 * hosts wrapper, and reads the request logs to see what arrived.
 */
#include "network_stage.h"

#include "net.h"
#include "signed_test_certificate.h"
#include "test_certificates.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace stagetest {
namespace {

// The name under which the installer lies in the document root, and the text by which its requests
// are found in the log.
constexpr char kInstallerName[] = "QXSW_INST_21.exe";

// For files that hold passwords: a chmod that fails counts as a failed write.
bool write_private_file(const std::string& path, const std::string& contents)
{
    if (!testsupport::write_file(path, contents))
        return false;
    return ::chmod(path.c_str(), 0600) == 0;
}

// A copy that is a file of its own: the tool finds its folder from its
// own path, which a symbolic link would not give.
bool place_program(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::create_hard_link(from, to, error);
    // A hard link cannot cross file systems. The copy then takes over and sets the same error code
    // anew, so the result is that of the last attempt.
    if (error)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error;
}

} // namespace

const char* staging_name(Staging staging)
{
    switch (staging) {
    case Staging::Open:
        return "open";
    case Staging::Blocked:
        return "blocked";
    case Staging::BlockedGreen:
        return "blocked-green";
    case Staging::Fleet:
        return "fleet";
    case Staging::FleetByName:
        return "fleet-by-name";
    case Staging::Dropped:
        return "dropped";
    case Staging::DroppedGreen:
        return "dropped-green";
    case Staging::DroppedProxy:
        return "dropped-proxy";
    case Staging::SlowDirect:
        return "slow-direct";
    }
    // Reached only with a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new staging has no name here.
    return "?";
}

NetworkStage::NetworkStage(const std::string& folder, Staging staging) : folder_(folder), staging_(staging) {}

NetworkStage::~NetworkStage() = default;

bool NetworkStage::drops() const
{
    // SlowDirect belongs here because its relay ports are dropped too; its installer port is slow
    // instead. Code that treats the two differently has to test for SlowDirect before asking this.
    return staging_ == Staging::Dropped || staging_ == Staging::DroppedGreen || staging_ == Staging::DroppedProxy ||
           staging_ == Staging::SlowDirect;
}

// What the tool cannot reach answers nothing: on kBlockedAddress, where the
// tool's (and the proxy's) hosts files lead the names, the relay server's
// TCP ports and the installer server's port have full accept queues.
// kcptun-server's UDP port on the same address still answers.
bool NetworkStage::start_firewall(std::string& error)
{
    // Reads the ports of running servers, so the installer server and the single relay server must
    // be up. The fleet stagings never come here.
    std::vector<uint16_t> ports{static_cast<uint16_t>(relay_server_->port),
                                static_cast<uint16_t>(relay_server_->tls_port)};
    // With SlowDirect the installer's name leads to the slow address, where the forwarder below
    // answers.
    if (staging_ != Staging::SlowDirect)
        ports.push_back(installer_server_->port());
    if (staging_ == Staging::DroppedProxy) {
        // No proxy runs in this staging, only a port that drops. The number being non-zero is also
        // what makes config_ini name this proxy.
        dropped_proxy_port_ = testsupport::free_tcp_port();
        ports.push_back(dropped_proxy_port_);
    }
    for (uint16_t port : ports) {
        std::optional<testsupport::DroppingListener> dropping =
            testsupport::DroppingListener::start(kBlockedAddress, port, error);
        if (!dropping)
            return false;
        // Kept for the stage's lifetime: a listener that goes away closes its port, and a client
        // would be refused instead of left without an answer.
        dropping_.push_back(std::move(*dropping));
    }
    if (staging_ == Staging::SlowDirect) {
        // The forwarder takes the same port number on another address. The URL in the settings
        // therefore stays the same, and the hosts file alone sends the tool over the slow route.
        slow_route_ = testsupport::DelayedForwarder::start(kSlowAddress, installer_server_->port(),
                                                           installer_server_->port(), kSlowConnect, error);
        if (!slow_route_)
            return false;
    }
    return true;
}

std::unique_ptr<NetworkStage> NetworkStage::start(const std::string& folder, Staging staging, std::string& error)
{
    std::unique_ptr<NetworkStage> stage(new NetworkStage(folder, staging));
    // On failure the unfinished stage is destroyed here, together with the servers it had already
    // started.
    if (!stage->start_servers(error))
        return nullptr;
    return stage;
}

// The order is fixed by the ports. The relay server is told the installer server's port as its
// permitted destination, kcptun-server is told the relay server's, and the firewall needs both. A
// step that fails ends the start, and the caller drops the stage.
bool NetworkStage::start_servers(std::string& error)
{
    const std::string tls = folder_ + "/tls";
    fs::create_directories(tls);
    auto certificates = testsupport::make_test_certificates(tls, "QUpdate Stage CA", {kInstallerHost});
    if (!certificates) {
        error = "openssl could not make the test certificates";
        return false;
    }
    // One bundle trusted for the server's certificate and the installer's
    // signature, as the tool's single setting has it.
    trusted_bundle_ = folder_ + "/trusted.pem";
    if (!testsupport::write_file(trusted_bundle_, testsupport::read_file(certificates->ca_file) +
                                                      testsupport::read_file(fixtures_.trusted_ca()))) {
        error = "could not write the trusted bundle";
        return false;
    }

    docroot_ = folder_ + "/docroot";
    request_log_ = folder_ + "/requests.log";
    fs::create_directories(docroot_);
    installer_server_ = testsupport::TestHttpServer::start(&*certificates, {docroot_, request_log_});
    if (!installer_server_) {
        error = "the installer server did not start";
        return false;
    }

    // The relay server's own certificate, for its name, from the same
    // authority the tool trusts.
    auto relay_certificate = testsupport::sign_test_certificate(
        certificates->ca_file, certificates->ca_key_file, tls, "relay-server", {"DNS:" + std::string(kRelayHost)}, -1, 2);
    if (!relay_certificate || ::chmod(relay_certificate->key_file.c_str(), 0600) != 0) {
        error = "could not make the relay server's certificate";
        return false;
    }

    // Only the relay server resolves the installer server's name.
    const std::string relay_hosts = folder_ + "/relay-server.hosts";
    testsupport::write_file(relay_hosts, "127.0.0.1 localhost\n127.0.0.1 " + std::string(kInstallerHost) + "\n");
    // It relays to the installer server alone, as a vendor's would: its
    // name on its port, and the loopback address that name leads to here.
    const std::string installer_port = std::to_string(installer_server_->port());
    const relaytest::RelayDestinations destinations{std::string(kInstallerHost) + ":" + installer_port,
                                                    "127.0.0.1/32:" + installer_port};
    // Kept as members because the fleet and the second relay server are started with the same
    // destinations and hosts file.
    relay_destinations_ = destinations;
    relay_hosts_ = relay_hosts;
    // The fleet path ends here: relay_server_, kcptun_server_ and user_proxy_ stay empty, so
    // methods that serve both forms must look at fleet_ first.
    if (staging_ == Staging::Fleet || staging_ == Staging::FleetByName)
        return start_fleet(relay_certificate->cert_file, relay_certificate->key_file, error);
    relay_server_ = relaytest::start_relay_server(
        {kRelayUser, kRelayPassword}, destinations, relay_hosts, folder_ + "/relay.log",
        {relay_certificate->cert_file, relay_certificate->key_file, kRelayTlsAddress});
    if (!relay_server_) {
        error = "the relay server did not start";
        return false;
    }

    const bool open = staging_ == Staging::Open;
    // Outside Open the relay's name leads the tool to the blocked address. kcptun-server is
    // started on that address as well, so UDP is the way to the relay that stays open there.
    const std::string relay_address = open ? "127.0.0.1" : kBlockedAddress;
    kcptun_server_ = relaytest::start_kcptun_server(relay_server_->port, kKcpKey, relay_address);
    if (!kcptun_server_) {
        error = "kcptun-server did not start";
        return false;
    }

    // Has to follow the relay server's start, and it comes before the proxy and hosts files that
    // point to the blocked address.
    if (drops() && !start_firewall(error))
        return false;

    if (staging_ == Staging::Blocked || staging_ == Staging::Dropped) {
        const std::string proxy_hosts = folder_ + "/proxy.hosts";
        // To the proxy, the relay's name means the address of the TLS listener, while the tool's
        // own hosts file gives another address for the same name.
        std::string proxy_names = "127.0.0.1 localhost\n" + std::string(kRelayTlsAddress) + " " + kRelayHost + "\n";
        // Here the proxy too finds the installer's name at the dropping address, so a request
        // through it hangs. In Blocked its hosts file has no entry for that name.
        if (staging_ == Staging::Dropped)
            proxy_names += std::string(kBlockedAddress) + " " + kInstallerHost + "\n";
        testsupport::write_file(proxy_hosts, proxy_names);
        user_proxy_ = testsupport::start_microsocks(kProxyUser, kProxyPassword, proxy_hosts);
        if (!user_proxy_) {
            error = "the user's proxy (microsocks) did not start";
            return false;
        }
    }

    tool_hosts_ = folder_ + "/tool.hosts";
    std::string hosts = "127.0.0.1 localhost\n" + relay_address + " " + kRelayHost + "\n";
    // Blocked and BlockedGreen match no branch, so the tool's file has no address for the
    // installer's name. SlowDirect is tested before drops(), which is true for it as well and
    // would send the name to the blocked address.
    if (open)
        hosts += "127.0.0.1 " + std::string(kInstallerHost) + "\n";
    else if (staging_ == Staging::SlowDirect)
        hosts += std::string(kSlowAddress) + " " + kInstallerHost + "\n";
    else if (drops())
        hosts += std::string(kBlockedAddress) + " " + kInstallerHost + "\n";
    testsupport::write_file(tool_hosts_, hosts);
    return true;
}

// The fleet's servers in place of the one relay server; the tool's name
// for them leads to the balancer or to each of them, and nothing else.
bool NetworkStage::start_fleet(const std::string& certificate_file, const std::string& key_file, std::string& error)
{
    // Needs relay_destinations_ and relay_hosts_, which start_servers sets before it calls this.
    const std::string folder = folder_ + "/fleet";
    fs::create_directories(folder);
    fleet_ = RelayFleet::start({staging_ == Staging::Fleet ? FleetForm::Balancer : FleetForm::SeveralAddresses,
                                folder, {kRelayUser, kRelayPassword}, relay_destinations_, relay_hosts_,
                                certificate_file, key_file, kKcpKey},
                               error);
    if (!fleet_)
        return false;
    tool_hosts_ = folder_ + "/tool.hosts";
    std::string hosts = "127.0.0.1 localhost\n";
    // One line per address, all with the same name: three addresses give three lines.
    for (const std::string& address : fleet_->name_addresses())
        hosts += address + " " + kRelayHost + "\n";
    return testsupport::write_file(tool_hosts_, hosts);
}

uint16_t NetworkStage::relay_port() const
{
    // relay_server_ is empty when a fleet runs, so the fleet is asked first.
    return fleet_ ? fleet_->port() : relay_server_->port;
}

uint16_t NetworkStage::relay_tls_port() const
{
    return fleet_ ? fleet_->tls_port() : relay_server_->tls_port;
}

uint16_t NetworkStage::kcp_port() const
{
    if (fleet_)
        return fleet_->kcp_port();
    // 0 when no kcptun-server runs, the same value settings_ini writes when KCP is left
    // unconfigured.
    return kcptun_server_ ? kcptun_server_->port : 0;
}

// Puts the running servers' ports and the planted logins into the tool's settings, so it can be
// called only on a stage that has started.
std::string NetworkStage::settings_ini(const InstallationOptions& options) const
{
    const std::string server_port = std::to_string(installer_server_->port());
    std::string text = "[Settings]\n";
    // The URL has the host name and not an address: the certificate was made for that name, and
    // the hosts file decides where it leads.
    text += "installer_base_url=https://" + std::string(kInstallerHost) + ":" + server_port + "/files/\n";
    text += "relay_server_host=" + std::string(kRelayHost) + "\n";
    text += "relay_server_port=" + std::to_string(relay_port()) + "\n";
    // The plain port above is written in both cases; TLS adds its two lines to it.
    if (green_link_tls()) {
        text += "relay_server_tls=1\n";
        text += "relay_server_tls_port=" + std::to_string(relay_tls_port()) + "\n";
    }
    text += "relay_server_user=" + std::string(kRelayUser) + "\n";
    text += "relay_server_password=" + std::string(kRelayPassword) + "\n";
    // Without kcp_configured the tool is told port 0, though the server itself may be running.
    text += "relay_server_kcp_port=" + std::to_string(options.kcp_configured ? kcp_port() : 0) + "\n";
    text += "relay_kcp_key=" + std::string(kKcpKey) + "\n";
    text += "green_channel_address=127.0.0.1\n";
    text += "green_channel_user=" + std::string(kGreenUser) + "\n";
    text += "green_channel_password=" + std::string(kGreenPassword) + "\n";
    text += "enhanced_channel_address=127.0.0.1\n";
    text += "enhanced_channel_user=" + std::string(kEnhancedUser) + "\n";
    text += "enhanced_channel_password=" + std::string(kEnhancedPassword) + "\n";
    text += "trusted_ca_file=" + trusted_bundle_ + "\n";
    text += "accepted_publisher=" + std::string(sigtest::kVendorPublisher) + "\n";
    return text;
}

// The user's proxy as the settings window stores it: Way 1 is SOCKS5.
std::string NetworkStage::config_ini() const
{
    // At most one of the two proxies exists: start_servers sets the dropped port in DroppedProxy,
    // and starts a real proxy in Blocked and Dropped.
    if (dropped_proxy_port_)
        return "[Proxy]\nActive=1\nWay=1\nAddress=" + std::string(kBlockedAddress) +
               "\nPort=" + std::to_string(dropped_proxy_port_) + "\nUser=" + kProxyUser + "\nPassWord=" +
               kProxyPassword + "\n";
    if (!user_proxy_)
        return "[Proxy]\nActive=0\n";
    return "[Proxy]\nActive=1\nWay=1\nAddress=127.0.0.1\nPort=" + std::to_string(user_proxy_->port) +
           "\nUser=" + kProxyUser + "\nPassWord=" + kProxyPassword + "\n";
}

// Lays out a folder the tool can run from, with the programs taken from the build folder. The
// stage itself is not changed, so one stage can serve several installations with different
// options.
bool NetworkStage::make_installation(const std::string& built, const std::string& folder,
                                     const InstallationOptions& options) const
{
    std::error_code error;
    // Makes the installation folder along with sys, and accepts both when they exist already.
    fs::create_directories(folder + "/sys", error);
    if (error || !place_program(built + "/qupdate", folder + "/qupdate"))
        return false;
    // An optional program has to be present in the build folder only when the options ask for it.
    if (options.green && !place_program(built + "/greenlink.exe", folder + "/greenlink.exe"))
        return false;
    if (options.enhanced && !place_program(built + "/turbolinkLocal.exe", folder + "/turbolinkLocal.exe"))
        return false;
    return write_private_file(folder + "/sys/settings.ini", settings_ini(options)) &&
           write_private_file(folder + "/sys/config.ini", config_ini());
}

std::vector<std::string> NetworkStage::as_tool(std::vector<std::string> argv) const
{
    // The wrapper and its hosts file go in front: {"qupdate", "x"} becomes {wrapper, hosts file,
    // "qupdate", "x"}. Without them the tool would resolve the stage's names by the machine's own
    // hosts file.
    argv.insert(argv.begin(), {QU_WITH_PRIVATE_HOSTS, tool_hosts_});
    return argv;
}

std::vector<std::string> NetworkStage::planted_secrets()
{
    // These are the logins and the key that settings_ini and config_ini write. One added there has
    // to be added here too, or callers that search for secrets will not know of it.
    return {kRelayUser, kRelayPassword, kKcpKey, kProxyUser, kProxyPassword,
            kGreenUser, kGreenPassword, kEnhancedUser, kEnhancedPassword};
}

bool NetworkStage::start_second_relay_server()
{
    // Works once per stage and only in Open, where relay_server_ is set and reachable on its plain
    // port.
    if (staging_ != Staging::Open || second_relay_server_)
        return false;
    // It must listen on the first server's port, since the settings hold one host and one port;
    // only the address can differ.
    second_relay_server_ = relaytest::start_relay_server(
        {kRelayUser, kRelayPassword}, relay_destinations_, relay_hosts_, folder_ + "/relay-2.log", {},
        std::string(kSecondRelayAddress) + ":" + std::to_string(relay_server_->port));
    if (!second_relay_server_)
        return false;
    // Added behind the existing lines, so the first server's address stays first for the shared
    // name.
    return testsupport::write_file(tool_hosts_, testsupport::read_file(tool_hosts_) + kSecondRelayAddress + " " +
                                                    kRelayHost + "\n");
}

void NetworkStage::kill_relay_server()
{
    // The process ends but the object stays, so relay_port() and description() still give the old
    // port. A second relay server keeps running.
    if (fleet_)
        fleet_->kill(0);
    else
        relay_server_->process.kill();
}

bool NetworkStage::mark_installer(const std::string& marker, const std::string& text) const
{
    // The marker becomes a suffix: "slow" gives the file QXSW_INST_21.exe.slow beside the
    // installer. Marks have to be set after serve_installer, which empties the folder.
    return testsupport::write_file(docroot_ + "/" + kInstallerName + "." + marker, text);
}

std::vector<std::string> NetworkStage::installer_answers() const
{
    std::vector<std::string> answers;
    // A log that does not exist yet gives an empty list, not an error.
    std::ifstream log(request_log_ + ".sent");
    std::string line;
    while (std::getline(log, line))
        answers.push_back(line);
    return answers;
}

bool NetworkStage::serve_installer(const std::string& file) const
{
    // Removes the old installer and its markers, so nothing from an earlier round affects the next
    // one. The source file must lie outside this folder, and a failed copy leaves no installer to
    // serve.
    for (const auto& entry : fs::directory_iterator(docroot_))
        fs::remove_all(entry.path());
    std::error_code error;
    fs::copy_file(file, fs::path(docroot_) / kInstallerName, error);
    return !error;
}

std::vector<std::string> NetworkStage::installer_requests() const
{
    std::vector<std::string> requests;
    std::ifstream log(request_log_);
    std::string line;
    // Keeps the lines that contain the installer's name anywhere, in the order of the log; other
    // requests are left out.
    while (std::getline(log, line))
        if (line.find(kInstallerName) != std::string::npos)
            requests.push_back(line);
    return requests;
}

std::vector<std::string> NetworkStage::description() const
{
    std::vector<std::string> lines;
    // Each text brings the closing bracket for the one opened in the line below. SlowDirect again
    // comes before drops(). The 2.5 s is plain text, so a change to kSlowConnect has to be
    // repeated here.
    const char* reached = staging_ == Staging::Open         ? "directly)"
                          : staging_ == Staging::SlowDirect ? "directly, each connection up after 2.5 s)"
                          : drops()                         ? "only by the relay server; dropped for the tool)"
                                                            : "only by the relay server)";
    lines.push_back("installer server  https://" + std::string(kInstallerHost) + ":" +
                    std::to_string(installer_server_->port()) + "/files/ (127.0.0.1, reached " + reached);
    // Returns early, because the lines after this block read relay_server_ and kcptun_server_,
    // which a fleet leaves empty.
    if (fleet_) {
        for (const std::string& line : fleet_->description())
            lines.push_back(line);
        std::string addresses;
        for (const std::string& address : fleet_->name_addresses())
            addresses += (addresses.empty() ? "" : ", ") + address;
        lines.push_back("relay server      " + std::string(kRelayHost) + " leads the tool to " + addresses +
                        "; the green channel links to it over TLS, the relay login inside");
        return lines;
    }
    const std::string tls_port = std::to_string(relay_server_->tls_port);
    lines.push_back("relay server      " + std::string(kRelayHost) + ":" + std::to_string(relay_server_->port) +
                    (staging_ == Staging::Open ? " (127.0.0.1)"
                     : drops()                 ? " (TCP dropped for the tool; listens on 127.0.0.1)"
                                               : " (TCP refused to the tool; listens on 127.0.0.1)") +
                    ", TLS " + kRelayTlsAddress + ":" + tls_port + "; relays to " + kInstallerHost + ":" +
                    std::to_string(installer_server_->port()) + " only");
    // The address is chosen by the same rule as relay_address in start_servers, and the two have
    // to be changed together.
    lines.push_back("kcptun-server     UDP " + std::string(staging_ == Staging::Open ? "127.0.0.1" : kBlockedAddress) +
                    ":" + std::to_string(kcptun_server_->port) + " -> the relay server");
    if (user_proxy_)
        lines.push_back("user's proxy      SOCKS5 127.0.0.1:" + std::to_string(user_proxy_->port) +
                        " with a login (reaches the relay server's TLS listener only)");
    if (dropped_proxy_port_)
        lines.push_back("user's proxy      SOCKS5 " + std::string(kBlockedAddress) + ":" +
                        std::to_string(dropped_proxy_port_) + " (dropped)");
    // Follows the same test as settings_ini, so the text names the port the tool was told to use
    // for this link.
    if (green_link_tls())
        lines.push_back("green channel     link to the relay server over TLS: " + std::string(kRelayHost) + ":" +
                        tls_port + ", its certificate checked against the stage's authority and name" +
                        "; the relay login inside");
    else
        lines.push_back("green channel     link to the relay server plain: " + std::string(kRelayHost) + ":" +
                        std::to_string(relay_server_->port));
    return lines;
}

} // namespace stagetest
