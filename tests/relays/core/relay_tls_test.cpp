// A relay link over TLS, both ends in this process: a service with a TLS
// listener (the relay server's) and a service whose route reaches it over
// TLS (greenlink's). Downloads go through whole; every fault of the
// server's certificate, key pin or protocol refuses the link with its own
// log line and no login sent.
#include "net.h"
#include "service_runner.h"
#include "signed_test_certificate.h"
#include "socks_test_client.h"
#include "temp_dir.h"
#include "test_certificates.h"
#include "test_http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

constexpr const char* kRelayHost = "relay.test";
const relays::Login kRelayLogin{"relay-user", "relay-secret-5519"};
const relays::Login kClientLogin{"green-user", "green-secret-3307"};

std::string body_of(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The certificates of one run: a trusted authority with a good server
// certificate, an expired one and one for another name, and another
// authority nobody trusts.
struct Certificates {
    TestCertificates trusted;
    SignedCertificate expired;
    SignedCertificate other_name;
    TestCertificates untrusted;
};

const Certificates& certificates()
{
    static TempDir folder;
    static std::optional<Certificates> made = []() -> std::optional<Certificates> {
        std::string trusted_folder = folder.file("trusted");
        std::string untrusted_folder = folder.file("untrusted");
        ::mkdir(trusted_folder.c_str(), 0700);
        ::mkdir(untrusted_folder.c_str(), 0700);
        auto trusted = make_test_certificates(trusted_folder, "Relay Link Test CA", {kRelayHost});
        auto untrusted = make_test_certificates(untrusted_folder, "Nobody's CA", {kRelayHost});
        if (!trusted || !untrusted)
            return std::nullopt;
        std::string ca_key = trusted_folder + "/ca.key";
        auto expired = sign_test_certificate(trusted->ca_file, ca_key, trusted_folder, "expired",
                                             {std::string("DNS:") + kRelayHost}, -30, -1);
        auto other_name = sign_test_certificate(trusted->ca_file, ca_key, trusted_folder, "other-name",
                                                {"DNS:elsewhere.test"}, -1, 30);
        if (!expired || !other_name)
            return std::nullopt;
        return Certificates{*trusted, *expired, *other_name, *untrusted};
    }();
    return *made;
}

// The relay server's side: a TLS listener with `certificate` beside the
// plain one, relaying to the test server only.
relays::ServiceConfig server_config(const std::string& cert_file, const std::string& key_file, uint16_t target_port)
{
    relays::ServiceConfig config;
    config.client_login = kRelayLogin;
    config.handshake_timeout = 2s;
    std::string error;
    auto networks = relays::DestinationRules::parse_networks("127.0.0.1/32:" + std::to_string(target_port), error);
    config.destinations = relays::DestinationRules({}, networks.value_or(std::vector<relays::NetworkRule>{}));
    config.tls_listener = relays::ServiceConfig::TlsListener{"127.0.0.1", 0,
                                                             relays::TlsContext::server(cert_file, key_file, error)};
    return config;
}

// greenlink's side: its clients' requests go to the relay server at
// `port`, over TLS checked as `tls` says.
relays::ServiceConfig green_config(uint16_t port, const relays::TlsClientConfig& tls)
{
    relays::ServiceConfig config;
    config.client_login = kClientLogin;
    config.handshake_timeout = 2s;
    std::string error;
    relays::Hop hop{relays::HopKind::socks5, "127.0.0.1", port, kRelayLogin, nullptr};
    hop.tls = relays::TlsContext::client(tls, error);
    config.route = {hop};
    return config;
}

relays::TlsClientConfig checked_against(const std::string& ca_file, const std::string& pin = "")
{
    return relays::TlsClientConfig{kRelayHost, ca_file, "", pin};
}

class RelayTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(certificates().trusted.ca_file.empty());
        target_ = TestHttpServer::start(nullptr);
        ASSERT_TRUE(target_);
    }

    // A client of greenlink's service asking for `path` of the test server.
    Socks5Answers request(ServiceRunner& green, const std::string& path, std::string* answer = nullptr)
    {
        auto socket = TestSocket::connect(green.port());
        if (!socket)
            return {};
        Socks5Answers answers =
            socks5_connect(*socket, kClientLogin.user, kClientLogin.password, "127.0.0.1", target_->port());
        if (answers.reply == 0 && socket->send(http_get(path)) && answer)
            *answer = socket->receive_all();
        return answers;
    }

    std::optional<TestHttpServer> target_;
};

TEST_F(RelayTls, CarriesADownloadWholeBothWays)
{
    const Certificates& made = certificates();
    ServiceRunner server(server_config(made.trusted.cert_file, made.trusted.key_file, target_->port()));
    ASSERT_TRUE(server.running()) << server.error();
    ASSERT_NE(server.tls_port(), 0);
    std::string pin = relays::public_key_pin_of_certificate_file(made.trusted.cert_file);
    ServiceRunner green(green_config(server.tls_port(), checked_against(made.trusted.ca_file, pin)));
    ASSERT_TRUE(green.running()) << green.error();

    std::string answer;
    ASSERT_EQ(request(green, "/large/3000000", &answer).reply, 0) << green.log();
    EXPECT_EQ(body_of(answer).size(), 3000000u);
    // A request body goes the other way through the link.
    auto socket = TestSocket::connect(green.port());
    ASSERT_TRUE(socket);
    ASSERT_EQ(socks5_connect(*socket, kClientLogin.user, kClientLogin.password, "127.0.0.1", target_->port()).reply,
              0);
    std::string body(200000, 'b');
    ASSERT_TRUE(socket->send("POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_EQ(body_of(socket->receive_all()), body);
    EXPECT_EQ(server.log().find("failed"), std::string::npos) << server.log();
}

// Bytes made to be told apart by their place in the stream.
std::string pattern(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

// Both ends of the link move from their handshakes to relaying while bytes
// are on their way both ways: the client's own bytes sent right behind its
// request, and a target that speaks first, as soon as it is reached. They
// arrive whole and in order, after the replies.
TEST_F(RelayTls, BytesAlreadyOnTheirWayWhenTheLinkStartsRelayingArriveInOrder)
{
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t target_port = ntohs(address.sin_port);

    const Certificates& made = certificates();
    ServiceRunner server(server_config(made.trusted.cert_file, made.trusted.key_file, target_port));
    ASSERT_TRUE(server.running()) << server.error();
    ServiceRunner green(green_config(server.tls_port(), checked_against(made.trusted.ca_file)));
    ASSERT_TRUE(green.running()) << green.error();

    const std::string banner = pattern(300000, 'a');
    const std::string payload = pattern(300000, 'p');
    std::string received_by_target;
    std::thread target([&] {
        platform::UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
        if (!accepted)
            return;
        timeval limit{10, 0};
        ::setsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::send(accepted.get(), banner.data(), banner.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(banner.size()))
            return;
        char chunk[16384];
        while (received_by_target.size() < payload.size()) {
            ssize_t got = ::recv(accepted.get(), chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            received_by_target.append(chunk, static_cast<size_t>(got));
        }
    });

    auto socket = TestSocket::connect(green.port());
    ASSERT_TRUE(socket);
    ASSERT_TRUE(socket->send(socks5_handshake_bytes(kClientLogin.user, kClientLogin.password, "127.0.0.1",
                                                    target_port) +
                             payload));
    // Method, login status, then the reply to a CONNECT to a name.
    std::string answers = socket->receive(2 + 2 + 10);
    std::string arrived = socket->receive(banner.size());
    target.join();
    ASSERT_EQ(answers.size(), 14u) << green.log() << server.log();
    EXPECT_EQ(answers[3], 0) << "login refused";
    EXPECT_EQ(answers[5], 0) << "request refused: " << green.log() << server.log();
    EXPECT_TRUE(arrived == banner) << arrived.size() << " of " << banner.size() << " bytes, in order or not";
    EXPECT_TRUE(received_by_target == payload)
        << received_by_target.size() << " of " << payload.size() << " bytes, in order or not";
}

// A relay server named by its address: no SNI goes out, and the
// certificate must list that address (the trusted one does, the other one
// names another host only).
TEST_F(RelayTls, ARelayServerNamedByItsAddressIsCheckedForThatAddress)
{
    const Certificates& made = certificates();
    struct Case {
        const char* name;
        const SignedCertificate& presented;
        bool accepted;
    };
    const SignedCertificate trusted{made.trusted.cert_file, made.trusted.key_file};
    for (const Case& c : {Case{"lists 127.0.0.1", trusted, true}, Case{"names another host", made.other_name, false}}) {
        SCOPED_TRACE(c.name);
        ServiceRunner server(server_config(c.presented.cert_file, c.presented.key_file, target_->port()));
        ASSERT_TRUE(server.running()) << server.error();
        ServiceRunner green(
            green_config(server.tls_port(), relays::TlsClientConfig{"127.0.0.1", made.trusted.ca_file, "", ""}));
        ASSERT_TRUE(green.running()) << green.error();
        std::string answer;
        Socks5Answers answers = request(green, "/ok", &answer);
        if (c.accepted) {
            EXPECT_EQ(answers.reply, 0) << green.log();
            EXPECT_EQ(body_of(answer), "hello from the test server\n");
        } else {
            EXPECT_NE(answers.reply, 0);
            EXPECT_NE(green.log().find("wrong name"), std::string::npos) << green.log();
        }
    }
}

// Each case: what the relay server presents (or what listens where the
// link goes), what greenlink checks, and the line its log must hold. The
// client is refused (general failure) and the relay login never leaves.
struct FaultCase {
    const char* name;
    enum class Peer { trusted, expired, other_name, untrusted, plain_socks5, silent } peer;
    enum class Pin { none, right, wrong } pin;
    const char* log_line;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class RelayTlsFaults : public RelayTls, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RelayTlsFaults, RefuseTheLinkWithTheirReasonAndSendNoLogin)
{
    const FaultCase& c = GetParam();
    const Certificates& made = certificates();
    std::string cert = made.trusted.cert_file;
    std::string key = made.trusted.key_file;
    if (c.peer == FaultCase::Peer::expired) {
        cert = made.expired.cert_file;
        key = made.expired.key_file;
    } else if (c.peer == FaultCase::Peer::other_name) {
        cert = made.other_name.cert_file;
        key = made.other_name.key_file;
    } else if (c.peer == FaultCase::Peer::untrusted) {
        cert = made.untrusted.cert_file;
        key = made.untrusted.key_file;
    }
    ServiceRunner server(server_config(cert, key, target_->port()));
    ASSERT_TRUE(server.running()) << server.error();
    // Nobody answers on a listener of the test's own that never accepts.
    platform::UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(silent.get(), 8), 0);
    ::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&address), &length);

    uint16_t port = c.peer == FaultCase::Peer::plain_socks5 ? server.port()
                    : c.peer == FaultCase::Peer::silent     ? ntohs(address.sin_port)
                                                            : server.tls_port();
    std::string pin;
    if (c.pin == FaultCase::Pin::right)
        pin = relays::public_key_pin_of_certificate_file(made.trusted.cert_file);
    else if (c.pin == FaultCase::Pin::wrong)
        pin = relays::public_key_pin_of_certificate_file(made.untrusted.cert_file);
    ServiceRunner green(green_config(port, checked_against(made.trusted.ca_file, pin)));
    ASSERT_TRUE(green.running()) << green.error();

    Socks5Answers answers = request(green, "/ok");
    EXPECT_NE(answers.reply, 0);
    EXPECT_NE(answers.reply, -1) << "the client was not told";
    std::string log = green.log();
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(log.find(kRelayLogin.password), std::string::npos);
    EXPECT_EQ(server.log().find(" open"), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find(kRelayLogin.password), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayTlsFaults,
    ::testing::Values(
        FaultCase{"expired", FaultCase::Peer::expired, FaultCase::Pin::none, "certificate expired"},
        FaultCase{"wrong_name", FaultCase::Peer::other_name, FaultCase::Pin::none, "wrong name"},
        FaultCase{"untrusted", FaultCase::Peer::untrusted, FaultCase::Pin::none, "untrusted certificate"},
        FaultCase{"pin_mismatch", FaultCase::Peer::trusted, FaultCase::Pin::wrong, "pin mismatch"},
        FaultCase{"plain_socks5_on_the_tls_port", FaultCase::Peer::plain_socks5, FaultCase::Pin::none,
                  "TLS with proxy 1 failed"},
        FaultCase{"stalled_handshake", FaultCase::Peer::silent, FaultCase::Pin::none, "time"}),
    [](const auto& info) { return std::string(info.param.name); });

// The listener's own faults: a client that speaks plain SOCKS5 to it, and
// one that never finishes its handshake, are dropped; the server goes on.
TEST_F(RelayTls, TheListenerDropsClientsThatDoNotSpeakTlsAndGoesOn)
{
    const Certificates& made = certificates();
    relays::ServiceConfig config = server_config(made.trusted.cert_file, made.trusted.key_file, target_->port());
    config.handshake_timeout = 500ms;
    ServiceRunner server(config);
    ASSERT_TRUE(server.running()) << server.error();

    // A whole SOCKS5 handshake at once: more than a TLS record header, so
    // it is known at once not to be TLS.
    auto plain = TestSocket::connect(server.tls_port());
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->send(socks5_handshake_bytes(kRelayLogin.user, kRelayLogin.password, "127.0.0.1", 80)));
    EXPECT_TRUE(plain->ended());

    auto silent = TestSocket::connect(server.tls_port());
    ASSERT_TRUE(silent);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent->ended());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    ServiceRunner green(green_config(server.tls_port(), checked_against(made.trusted.ca_file)));
    std::string answer;
    ASSERT_EQ(request(green, "/ok", &answer).reply, 0) << green.log() << server.log();
    EXPECT_EQ(body_of(answer), "hello from the test server\n");
    std::string log = server.log();
    EXPECT_NE(log.find("TLS with the client failed: not TLS"), std::string::npos) << log;
}

} // namespace
