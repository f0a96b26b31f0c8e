#pragma once

#include "util/narrow_string.h"

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// Values the tool needs that are fixed for the life of the process and not
// kept in config.ini. None has a built-in value that names a host or a
// credential. Read once, on first use, from sys/settings.ini of the
// installation folder (section [Settings], keys named as the fields), each
// overridable by a non-empty environment variable QUPDATE_<FIELD IN UPPER
// CASE>.
// A settings file that holds a secret and that others can read is refused
// with a message on standard error, and the defaults are used instead.
struct ToolSettings {
    std::wstring installer_base_url;        // HTTPS folder of the installer, ending in "/"

    GbkString relay_server_host;
    int32_t relay_server_port = 1080;
    GbkString relay_server_user;
    GbkString relay_server_password;        // secret
    // The relay server's kcptun-server (UDP) for the enhanced channel, on
    // relay_server_host; 0: not configured. Its pre-shared key is a secret.
    int32_t relay_server_kcp_port = 0;
    GbkString relay_kcp_key;                // secret
    // The green channel reaches the relay server over TLS on its TLS port
    // (relay_server_tls=1): the certificate is checked against
    // relay_server_host and the trusted authorities, and when
    // relay_server_pin_sha256 is set (base64 SHA-256 of the server's public
    // key) the key must match it too.
    bool relay_server_tls = false;
    int32_t relay_server_tls_port = 443;
    std::string relay_server_pin_sha256;
    // The kcptun-client program that turbolinkLocal starts (a full path).
    std::string kcptun_client = "/usr/bin/kcptun-client";

    GbkString green_channel_address = "127.0.0.1";
    GbkString green_channel_user;
    GbkString green_channel_password;       // secret
    GbkString enhanced_channel_address = "127.0.0.1";
    GbkString enhanced_channel_user;
    GbkString enhanced_channel_password;    // secret
    // Set when both channels were given the same login (address, user and
    // password): their endpoints could not be told apart, so the settings
    // are refused (with a message on standard error) and no channel starts.
    bool channel_logins_refused = false;

    std::wstring proxy_test_url;

    // A line for each value of the file or the environment that was not
    // taken (which key, which value, what is used instead), for the tool to
    // show once at start; the relay programs, reading the same settings,
    // stay quiet about them.
    std::vector<std::string> rejected_values;

    // Crash mail: the SMTP server's host name and port, the login and the
    // addresses. The crash-report library uses TLS whenever a login is sent.
    Utf8String mail_server;
    int32_t mail_port = 25;
    Utf8String mail_user;
    Utf8String mail_password;               // secret
    Utf8String mail_from;
    Utf8String mail_to;

    // Certificate authorities trusted for TLS and for code signatures: a PEM
    // bundle and/or a hashed folder; both empty means the system's.
    std::string trusted_ca_file;
    std::string trusted_ca_path;
    // Subject of the only signer accepted for the installer (the RFC 2253
    // form, e.g. "CN=Vendor Ltd,O=Vendor Ltd,C=CN"); empty: any trusted one.
    std::string accepted_publisher;
};

// The settings, read on the first call (thread-safe) and unchanged after.
const ToolSettings& tool_settings();

} // namespace util
