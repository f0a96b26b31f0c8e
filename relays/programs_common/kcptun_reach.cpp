/*
 * Finds an address through which kcptun-client really reaches the relay server.
 * kcptun_server_addresses() turns a host into an ordered, capped list of address texts;
 * start_kcptun_reaching() starts one client per address in turn and keeps the first whose tunnel
 * answers a SOCKS5 greeting.
 */
#include "relays/programs_common/kcptun_reach.h"

#include "relays/core/connect_race.h"
#include "relays/core/connection_io.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace relays::programs {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a SOCKS5 greeting through kcptun-client's local port brings an
// answer from the relay server behind it within `timeout`.
bool relay_server_answers(uint16_t local_port, std::chrono::milliseconds timeout, std::string& why)
{
    // Connecting here only shows that the local kcptun-client listens. Only bytes coming back
    // prove that the far end is there, hence the greeting and the wait for its answer.
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(local_port);
    if (!socket || ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = std::string("kcptun-client's port: ") + std::strerror(errno);
        return false;
    }
    // Offers the login method only: the server answers without a login
    // being sent.
    const unsigned char greeting[] = {5, 1, 2};
    if (::send(socket.get(), greeting, sizeof greeting, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof greeting)) {
        why = std::string("kcptun-client's port: ") + std::strerror(errno);
        return false;
    }
    // One deadline for the whole answer: if the first byte takes 1000 ms of a 3000 ms timeout, the
    // second has about 2000 ms left.
    const auto deadline = Clock::now() + timeout;
    unsigned char answer[2];
    size_t got = 0;
    while (got < sizeof answer) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{socket.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
            why = "no answer through KCP within " + std::to_string(timeout.count()) + " ms";
            return false;
        }
        // The two bytes may arrive apart, so each read continues at answer + got.
        ssize_t count = ::recv(socket.get(), answer + got, sizeof answer - got, 0);
        if (count <= 0) {
            why = "the tunnel closed without an answer";
            return false;
        }
        got += static_cast<size_t>(count);
    }
    // Only the version byte is judged. The second byte, the method chosen, is not looked at: any
    // SOCKS5 reply shows that the server was reached.
    if (answer[0] != 5) {
        why = "what answered is not a SOCKS5 server";
        return false;
    }
    return true;
}

} // namespace

std::vector<std::string> kcptun_server_addresses(const std::string& host, std::string& error)
{
    std::string why;
    // Port 0, as only the address is used; kcptun-client gets its port from the settings.
    std::vector<SocketAddress> addresses = resolve_blocking(host, 0, AF_UNSPEC, why);
    if (addresses.empty()) {
        error = host + " does not resolve: " + why;
        return {};
    }
    std::vector<std::string> texts;
    // Ordering comes before the cap, so the addresses cut off are the last in the order.
    for (const SocketAddress& address : ConnectRace::ordered(std::move(addresses), std::nullopt)) {
        std::string text = address_text(address.storage);
        if (!text.empty() && texts.size() < ConnectRace::kMostAddresses)
            texts.push_back(text);
    }
    if (texts.empty())
        error = host + " has no address";
    return texts;
}

// Tries the addresses one after another, so their waits add up. Call it on a thread that lives as
// long as the program: the child is tied to the thread that starts it.
std::unique_ptr<KcptunClient> start_kcptun_reaching(const KcptunSettings& settings,
                                                    const std::vector<std::string>& addresses,
                                                    std::chrono::milliseconds ready_timeout,
                                                    std::chrono::milliseconds answer_timeout, std::string& reached,
                                                    std::string& error)
{
    std::string failures;
    for (const std::string& address : addresses) {
        // A copy with only the host replaced; key, port and program stay the same for each try.
        KcptunSettings one = settings;
        one.server_host = address;
        std::string why;
        std::unique_ptr<KcptunClient> client = KcptunClient::start(one, ready_timeout, why);
        // Either step fills `why` when it fails. A client whose tunnel stays silent is destroyed
        // at the end of this pass, which kills its child before the next one starts.
        if (client && relay_server_answers(client->local_port(), answer_timeout, why)) {
            reached = address;
            return client;
        }
        // Every failure is kept, joined as "A: reason; B: reason", so the final error tells what
        // happened at each address.
        failures += (failures.empty() ? "" : "; ") + address + ": " + why;
    }
    error = addresses.empty() ? "no address to reach the relay server at" : "no way to the relay server (" + failures + ")";
    return nullptr;
}

} // namespace relays::programs
