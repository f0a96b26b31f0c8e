#pragma once

#include "platform/staggered_connect.h"
#include "platform/unique_fd.h"

#include <curl/curl.h>

#include <chrono>
#include <vector>

namespace util {

// A transfer's way to a proxy whose name has several addresses: the
// addresses are raced (platform::StaggeredConnect) before libcurl runs,
// and the connection that won is handed to libcurl as the proxy
// connection, so a dead address costs only its share of the time and
// never the transfer's whole connect time-out.
//
// Owned and driven by the thread that runs the transfer; it must outlive
// the transfer's time in libcurl (libcurl's socket callbacks point to it).
// Every socket it holds is closed when it goes, unless libcurl took it.
class ProxyConnect {
public:
    // How long each address has to connect.
    static constexpr std::chrono::seconds kAttemptLimit{3};

    explicit ProxyConnect(const std::vector<platform::StreamAddress>& addresses);
    ProxyConnect(const ProxyConnect&) = delete;
    ProxyConnect& operator=(const ProxyConnect&) = delete;

    platform::StaggeredConnect& race() { return race_; }

    // Once the race is won: points `handle`'s proxy at the winning address
    // and has libcurl take the connected socket for it.
    void hand_to(CURL* handle);
    // Takes the hand-over back from `handle` (before the handle is reused).
    static void clear(CURL* handle);

    // The support log's words on the race: which address was reached, or
    // that each failed.
    std::string outcome_text() const;

private:
    static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int socket_options(void* self, curl_socket_t socket, curlsocktype purpose);

    platform::StaggeredConnect race_;
    platform::UniqueFd connected_;
    curl_socket_t handed_ = CURL_SOCKET_BAD;
};

} // namespace util
