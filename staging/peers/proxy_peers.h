#pragma once

#include "child_process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Real proxies for the transfer tests, each started in the foreground with a
// configuration of the test's own on 127.0.0.1 and an ephemeral port, and
// stopped when the ProxyPeer goes away.
namespace testsupport {

// The address each proxy connects from, so a server can tell who reached it.
constexpr const char* kTinyproxySourceAddress = "127.0.0.3";
constexpr const char* kDanteSourceAddress = "127.0.0.2";
constexpr const char* kMicrosocksSourceAddress = "127.0.0.4";

struct ProxyPeer {
    ChildProcess process;
    uint16_t port = 0;
};

// tinyproxy as an HTTP proxy (plain requests and CONNECT); with Basic
// authentication when `user` is not empty, and CONNECT only to
// `connect_ports` when that is not empty (as many company proxies allow
// 443 alone). Its configuration goes to `folder`.
std::optional<ProxyPeer> start_tinyproxy(const std::string& folder, const std::string& user = {},
                                         const std::string& password = {},
                                         const std::vector<uint16_t>& connect_ports = {});

// Dante (danted) as a SOCKS4 proxy (it speaks SOCKS5 too, without a login).
// Configuration and pid file go to `folder`.
std::optional<ProxyPeer> start_dante(const std::string& folder);

// microsocks as a SOCKS5 proxy that wants `user` and `password`. With a
// `hosts_file`, it runs with that file in place of /etc/hosts (a mount
// namespace of its own), so it resolves names nobody else can.
std::optional<ProxyPeer> start_microsocks(const std::string& user, const std::string& password,
                                          const std::string& hosts_file = {});

} // namespace testsupport
