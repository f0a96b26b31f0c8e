#include "download/proxy_connect.h"

#include <sys/socket.h>

namespace util {

ProxyConnect::ProxyConnect(const std::vector<platform::StreamAddress>& addresses)
    : race_(addresses, kAttemptLimit)
{
}

void ProxyConnect::hand_to(CURL* handle)
{
    connected_ = race_.take_socket();
    const std::string host = race_.tries()[*race_.winner()].address.host_text();
    // The literal is copied by libcurl.
    curl_easy_setopt(handle, CURLOPT_PROXY, host.c_str());
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &ProxyConnect::open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &ProxyConnect::socket_options);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, this);
}

void ProxyConnect::clear(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, nullptr);
}

// libcurl's thread, inside curl_multi_perform. The first connection libcurl
// opens is the proxy's: it gets the socket already connected; any later
// one (a retry of libcurl's own) a fresh socket as libcurl would open it.
curl_socket_t ProxyConnect::open_socket(void* self, curlsocktype purpose, curl_sockaddr* address)
{
    auto* connect = static_cast<ProxyConnect*>(self);
    if (purpose == CURLSOCKTYPE_IPCXN && connect->connected_) {
        connect->handed_ = connect->connected_.release();
        return connect->handed_;
    }
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return socket < 0 ? CURL_SOCKET_BAD : socket;
}

int ProxyConnect::socket_options(void* self, curl_socket_t socket, curlsocktype)
{
    const auto* connect = static_cast<const ProxyConnect*>(self);
    return socket == connect->handed_ ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

std::string ProxyConnect::outcome_text() const
{
    const size_t count = race_.tries().size();
    std::string text = "the proxy name's " + std::to_string(count) + " addresses: ";
    if (race_.won())
        text += "reached " + race_.tries()[*race_.winner()].address.text();
    else
        text += "each failed";
    return text + " (" + race_.summary() + ")";
}

} // namespace util
