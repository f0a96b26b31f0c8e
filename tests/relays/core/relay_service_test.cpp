// The relay service connecting directly, against the plain test HTTP server:
// reply codes, clients that stall, send slowly or half-close, the connection
// limit, the idle time-out and descriptors closed on stop.
#include "net.h"
#include "service_runner.h"
#include "socks_test_client.h"
#include "test_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// Runs a relay service inside the test process, plays its SOCKS5 clients over loopback and checks
// the replies, the way each connection ends and the log. Tests start from direct_config and change
// only the limits they are about. The DirectService fixture adds a fresh HTTP server as the
// target, and connected_client takes a socket past the handshake so that a test can begin with
// relayed data. The last two tests use a bare listener from listen_on instead, one accepting by
// hand and one never. Short sleeps stand where the service must notice something before the
// client's next step.
constexpr const char* kUser = "client-user";
constexpr const char* kPassword = "client-secret-2290";

relays::ServiceConfig direct_config()
{
    relays::ServiceConfig config;
    config.client_login = {kUser, kPassword};
    // Short, so that tests waiting for this time-out end quickly. A test that keeps a client in
    // its handshake on purpose has to raise it.
    config.handshake_timeout = 500ms;
    return config;
}

class DirectService : public ::testing::Test {
protected:
    // A fatal failure here makes the test body not run, so the tests use server_ without checking
    // it.
    void SetUp() override
    {
        server_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(server_);
    }

    // A client through the service, past its handshake to the test server.
    std::optional<TestSocket> connected_client(ServiceRunner& service)
    {
        auto socket = TestSocket::connect(service.port());
        if (!socket)
            return std::nullopt;
        Socks5Answers answers = socks5_connect(*socket, kUser, kPassword, "127.0.0.1", server_->port());
        if (answers.reply != 0)
            return std::nullopt;
        return socket;
    }

    std::optional<TestHttpServer> server_;
};

// Without the blank line that ends the headers the result is empty, so a cut-off response fails a
// size check instead of having its headers counted.
std::string body_of(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

TEST_F(DirectService, TellsTheClientWhyItsTargetCannotBeReached)
{
    ServiceRunner service(direct_config());
    ASSERT_TRUE(service.running()) << service.error();
    struct Case {
        const char* host;
        uint16_t port;
        int reply;
    };
    const Case cases[] = {
        {"127.0.0.1", free_tcp_port(), 0x05},          // connection refused
        {"no-such-host.invalid", 80, 0x04},            // host unreachable
        {"127.0.0.1", server_->port(), 0x00},          // reached
    };
    for (const Case& c : cases) {
        auto socket = TestSocket::connect(service.port());
        ASSERT_TRUE(socket);
        EXPECT_EQ(socks5_connect(*socket, kUser, kPassword, c.host, c.port).reply, c.reply) << c.host;
    }
}

TEST_F(DirectService, KeepsControlCharactersOfARequestedNameOutOfTheLog)
{
    ServiceRunner service(direct_config());
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    // The line feed would begin a log line of the client's making, and the escape sequence would
    // clear a terminal showing the log. Both control bytes must come out as '?', while the
    // printable "#9" and "[2J" stay.
    socks5_connect(*socket, kUser, kPassword, "x.invalid\n#9 forged line\x1b[2J", 80);
    EXPECT_TRUE(socket->ended());
    std::string log = service.log();
    EXPECT_EQ(log.find("\n#9 forged"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_NE(log.find("x.invalid?#9 forged line?[2J"), std::string::npos) << log;
}

TEST_F(DirectService, RefusesAWrongLoginAndKeepsServing)
{
    ServiceRunner service(direct_config());
    auto wrong = TestSocket::connect(service.port());
    ASSERT_TRUE(wrong);
    Socks5Answers answers = socks5_connect(*wrong, kUser, "guess", "127.0.0.1", server_->port());
    EXPECT_EQ(answers.login_status, 0x01);
    EXPECT_TRUE(wrong->ended());
    EXPECT_TRUE(connected_client(service));
}

// The relay programs leave the per-address limits as ServiceConfig has them:
// then no number of wrong logins or of connections from one address changes
// how a client is treated.
TEST_F(DirectService, WithItsDefaultsLimitsNoAddress)
{
    relays::ServiceConfig config = direct_config();
    config.handshake_timeout = 10s;
    ServiceRunner service(config);
    for (int i = 0; i < 12; ++i) {
        auto wrong = TestSocket::connect(service.port());
        ASSERT_TRUE(wrong);
        EXPECT_EQ(socks5_connect(*wrong, kUser, "guess", "127.0.0.1", server_->port()).login_status, 0x01) << i;
    }
    // Keeps all 40 connections open at once; without it each client would close at the end of its
    // turn and the count from this address would never grow.
    std::vector<TestSocket> clients;
    for (int i = 0; i < 40; ++i) {
        auto client = connected_client(service);
        ASSERT_TRUE(client) << i << "\n" << service.log();
        clients.push_back(std::move(*client));
    }
    EXPECT_EQ(service.log().find("backing off"), std::string::npos);
    EXPECT_EQ(service.log().find("backs off"), std::string::npos);
}

TEST_F(DirectService, LetsARefusedClientThatSentMoreReadWhyItWasRefused)
{
    ServiceRunner service(direct_config());
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    // The whole handshake at once with a wrong password: the request after
    // the login is never read.
    ASSERT_TRUE(socket->send(socks5_handshake_bytes(kUser, "guess", "127.0.0.1", server_->port()) +
                             std::string(1000, 'x')));
    std::this_thread::sleep_for(100ms);  // everything has arrived before the answer is read
    // Version 5 with method 2 (user name and password), then login version 1 with status 1, a
    // failure.
    EXPECT_EQ(socket->receive(4), std::string({5, 2, 1, 1}));
    // Not reset for the bytes left unread: a reset may make a client drop
    // the answer before reading it.
    EXPECT_TRUE(socket->ended_in_order());
}

TEST_F(DirectService, ServesAClientThatSendsItsHandshakeByteByByte)
{
    ServiceRunner service(direct_config());
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    std::string handshake = socks5_handshake_bytes(kUser, kPassword, "127.0.0.1", server_->port());
    // About 50 bytes at 2 ms each take some 100 ms, well within the 500 ms allowed for the
    // handshake.
    for (char byte : handshake) {
        ASSERT_TRUE(socket->send(std::string(1, byte)));
        std::this_thread::sleep_for(2ms);
    }
    // Method choice, login status and a CONNECT reply with an IPv4 address (4 + 4 + 2 bytes). The
    // reply starts at index 4 with its version, so its code is at index 5.
    std::string answers = socket->receive(2 + 2 + 10);
    ASSERT_EQ(answers.size(), 14u);
    EXPECT_EQ(answers[5], 0x00);  // the CONNECT reply's code
    ASSERT_TRUE(socket->send(http_get("/ok")));
    EXPECT_NE(socket->receive_all().find("200"), std::string::npos);
}

TEST_F(DirectService, DeliversDataSentTogetherWithTheRequest)
{
    ServiceRunner service(direct_config());
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    // One read by the service may take in the HTTP request along with the handshake; those extra
    // bytes must go on to the target, or it would never answer.
    ASSERT_TRUE(socket->send(socks5_handshake_bytes(kUser, kPassword, "127.0.0.1", server_->port()) +
                             http_get("/large/100000")));
    std::string all = socket->receive_all();
    // substr(14) below throws on a shorter string.
    ASSERT_GE(all.size(), 14u);
    EXPECT_EQ(body_of(all.substr(14)).size(), 100000u);
}

TEST_F(DirectService, AHalfClosedClientStillGetsTheWholeAnswer)
{
    ServiceRunner service(direct_config());
    auto socket = connected_client(service);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->send(http_get("/large/500000")));
    // The end of the client's sending must not end the other direction, where most of the 500000
    // bytes may still be on their way.
    socket->shutdown_sending();
    EXPECT_EQ(body_of(socket->receive_all()).size(), 500000u);
}

TEST_F(DirectService, DropsAStalledClientAfterTheHandshakeTimeOutWhileServingOthers)
{
    ServiceRunner service(direct_config());
    auto stalled = TestSocket::connect(service.port());
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(stalled->send(std::string{5, 1}));  // a greeting cut short
    auto served = connected_client(service);
    ASSERT_TRUE(served);
    ASSERT_TRUE(served->send(http_get("/ok")));
    EXPECT_NE(served->receive_all().find("200"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(stalled->ended());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(service.log().find("handshake time-out"), std::string::npos) << service.log();
}

TEST_F(DirectService, RefusesClientsBeyondItsLimitUntilOneLeaves)
{
    relays::ServiceConfig config = direct_config();
    config.max_connections = 2;
    // With the 500 ms of direct_config the second client could be dropped for its unfinished
    // greeting, which would free a place too early.
    config.handshake_timeout = 10s;
    ServiceRunner service(config);
    auto first = connected_client(service);
    auto second = TestSocket::connect(service.port());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(second->send(std::string{5}));  // holds its place, half a greeting
    // Lets the service take in the second client, so that both places are held when the third
    // arrives: one by a relaying client, one by a client still in its handshake.
    std::this_thread::sleep_for(100ms);
    auto third = TestSocket::connect(service.port());
    ASSERT_TRUE(third);
    ASSERT_TRUE(third->send(std::string{5, 1, 2}));  // its greeting, sent at once as clients do
    std::this_thread::sleep_for(100ms);
    // 0xFF is "no acceptable methods", the only refusal SOCKS5 has at the greeting. The cast is
    // needed because 0xFF does not fit a signed char inside braces.
    EXPECT_EQ(third->receive(2), std::string({5, static_cast<char>(0xFF)}));
    EXPECT_TRUE(third->ended_in_order());
    third.reset();
    first.reset();
    // Time for the service to see that the first client has gone. The second still holds its
    // place, so exactly one is free.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(connected_client(service));
}

TEST_F(DirectService, ClosesAConnectionThatStaysIdle)
{
    relays::ServiceConfig config = direct_config();
    config.idle_timeout = 300ms;
    ServiceRunner service(config);
    auto socket = connected_client(service);
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->send(http_get("/stall")));  // 10 bytes of the body, then nothing
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(socket->ended());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_NE(service.log().find("idle"), std::string::npos) << service.log();
}

TEST_F(DirectService, ClosesEveryDescriptorWhenStoppedWithClientsInEachPhase)
{
    // Taken after SetUp, so the test server's listening socket is in both counts. The inner block
    // destroys the clients and the service before the second count.
    size_t before = open_descriptors(::getpid());
    {
        relays::ServiceConfig config = direct_config();
        config.handshake_timeout = 10s;
        ServiceRunner service(config);
        auto handshaking = TestSocket::connect(service.port());
        auto relaying = connected_client(service);
        ASSERT_TRUE(handshaking && relaying);
        ASSERT_TRUE(handshaking->send(std::string{5, 1, 2}));
        ASSERT_TRUE(relaying->send(http_get("/stall")));
        // Ten bytes of the answer prove that this client is relaying, with a connection to the
        // target open, when the service stops.
        ASSERT_EQ(relaying->receive(10).size(), 10u);
        service.stop();
        EXPECT_TRUE(handshaking->ended());
        EXPECT_TRUE(relaying->ended());
        EXPECT_TRUE(service.error().empty()) << service.error();
    }
    EXPECT_EQ(open_descriptors(::getpid()), before);
}

// A listening socket of the test's own that accepts nothing by itself.
struct Listener {
    platform::UniqueFd fd;
    uint16_t port = 0;
};

// Binds to port 0, so the system picks a free port, which getsockname then reads back. On failure
// the result is an empty Listener, which callers detect by its fd.
Listener listen_on(int family)
{
    Listener listener;
    listener.fd = platform::UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    if (::bind(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.fd.get(), 8) != 0)
        return {};
    ::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    listener.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return listener;
}

TEST(RelayService, ReachesATargetGivenAsAnIpv6Address)
{
    Listener target = listen_on(AF_INET6);
    if (!target.fd)
        GTEST_SKIP() << "no IPv6 loopback here";
    ServiceRunner service(direct_config());
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    std::string request = socks5_handshake_bytes(kUser, kPassword, "x", 0);
    // For the host "x" the request ends in a length byte, 'x' and two port bytes. Without these
    // four its last byte is the address type, which is then changed from name to IPv6.
    request.resize(request.size() - 4);  // up to the address type
    request[request.size() - 1] = 4;      // address type: IPv6
    request += std::string(15, '\0') + '\1';
    // The port goes high byte first: 8080, or 0x1F90, becomes 0x1F, 0x90.
    request += {static_cast<char>(target.port >> 8), static_cast<char>(target.port & 0xFF)};
    ASSERT_TRUE(socket->send(request + "hello"));
    ASSERT_EQ(socket->receive(14).substr(4), std::string({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    platform::UniqueFd accepted(::accept(target.fd.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);
    char hello[5];
    ASSERT_EQ(::recv(accepted.get(), hello, sizeof hello, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(hello, 5), "hello");
}

TEST(RelayService, TellsTheClientTheTimeRanOutWhenAProxyOnTheRouteNeverAnswers)
{
    Listener silent = listen_on(AF_INET);  // its backlog accepts; nobody answers
    ASSERT_TRUE(silent.fd);
    relays::ServiceConfig config = direct_config();
    config.route = {relays::Hop{relays::HopKind::socks5, "127.0.0.1", silent.port, std::nullopt}};
    ServiceRunner service(config);
    auto socket = TestSocket::connect(service.port());
    ASSERT_TRUE(socket);
    // 0x06 is "TTL expired", which here stands for a time-out and so differs from the 0x05 of a
    // refused connection.
    EXPECT_EQ(socks5_connect(*socket, kUser, kPassword, "a.test", 443).reply, 0x06);
    EXPECT_TRUE(socket->ended());
}

} // namespace
