#pragma once

#include "socks5_client_bytes.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>

namespace relaybench {

// A blocking TCP connection to 127.0.0.1:`target_port`, directly or
// through `proxy` (on its host), with a time limit on every send and receive. Invalid,
// with `error` set, when it fails.
platform::UniqueFd open_connection(uint16_t target_port, const std::optional<Socks5Proxy>& proxy, std::string& error);

// Asks the pattern source on `source_port` for `size` bytes, directly or
// through `proxy`, reads them to the end and checks each one. The seconds
// it took from the first connect, or nothing with `error` set.
std::optional<double> timed_pattern_download(uint16_t source_port, const std::optional<Socks5Proxy>& proxy,
                                             uint64_t size, std::string& error);

} // namespace relaybench
