/*
 * Builds the relay server's hop and an endpoint's login from the tool's settings. The green hop
 * starts as the plain one and, when TLS is switched on, gains a TLS context and a different port.
 */
#include "relays/programs_common/relay_settings.h"

namespace relays::programs {
namespace {

std::string bytes(const util::GbkString& text)
{
    // Copied by length, with no conversion: the GBK bytes go into the login as they stand.
    return std::string(text.data(), text.size());
}

} // namespace

std::optional<Hop> relay_server_hop(const util::ToolSettings& settings, std::string& error)
{
    if (settings.relay_server_host.empty() || settings.relay_server_user.empty() ||
        settings.relay_server_password.empty()) {
        error = "the relay server is not configured: relay_server_host, relay_server_user and "
                "relay_server_password are needed (sys/settings.ini or QUPDATE_RELAY_SERVER_*)";
        return std::nullopt;
    }
    Hop hop;
    hop.kind = HopKind::socks5;
    hop.host = bytes(settings.relay_server_host);
    hop.port = static_cast<uint16_t>(settings.relay_server_port);
    hop.login = Login{bytes(settings.relay_server_user), bytes(settings.relay_server_password)};
    return hop;
}

std::optional<Hop> green_relay_server_hop(const util::ToolSettings& settings, std::string& error)
{
    std::optional<Hop> hop = relay_server_hop(settings, error);
    // Two cases leave here: a failed hop, with error already set, and a plain hop that keeps
    // relay_server_port.
    if (!hop || !settings.relay_server_tls)
        return hop;
    TlsClientConfig tls;
    tls.server_name = hop->host;
    tls.ca_file = settings.trusted_ca_file;
    tls.ca_path = settings.trusted_ca_path;
    tls.pin_sha256 = settings.relay_server_pin_sha256;
    hop->tls = TlsContext::client(tls, error);
    if (!hop->tls) {
        // On the right side error still holds the reason given by TlsContext, which ends up behind
        // the wider message.
        error = "the TLS link to the relay server cannot be set up: " + error;
        return std::nullopt;
    }
    // Changed only once the context exists, so the TLS port is not paired with a plain connection.
    hop->port = static_cast<uint16_t>(settings.relay_server_tls_port);
    return hop;
}

std::optional<Login> endpoint_login(const util::GbkString& user, const util::GbkString& password,
                                    const char* setting_prefix, std::string& error)
{
    if (user.empty() || password.empty()) {
        error = std::string("the endpoint login is not configured: ") + setting_prefix + "_user and " +
                setting_prefix + "_password are needed";
        return std::nullopt;
    }
    return Login{bytes(user), bytes(password)};
}

} // namespace relays::programs
