#pragma once

#include "relays/programs_common/kcptun_client.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace relays::programs {

// The relay server's name as the addresses kcptun-client may be pointed at,
// in the order they are tried: IPv6 and IPv4 alternating, as the resolver
// listed each family. Empty with `error` when the name does not resolve.
std::vector<std::string> kcptun_server_addresses(const std::string& host, std::string& error);

// kcptun-client started against the first of `addresses` (numeric, for
// settings.server_port) whose kcptun-server answers. KCP runs over UDP, so
// only an answer shows a way works: for each address in turn kcptun-client
// is started, and a SOCKS5 greeting sent through it must bring the relay
// server's reply within `answer_timeout`; otherwise that client is ended
// and the next address tried. `reached` names the address that answered.
// Empty with `error` naming each address's failure.
std::unique_ptr<KcptunClient> start_kcptun_reaching(const KcptunSettings& settings,
                                                    const std::vector<std::string>& addresses,
                                                    std::chrono::milliseconds ready_timeout,
                                                    std::chrono::milliseconds answer_timeout, std::string& reached,
                                                    std::string& error);

} // namespace relays::programs
