#pragma once

#include "proxy_peers.h"
#include "signed_fixtures.h"
#include "temp_dir.h"
#include "test_http_server.h"

#include <optional>
#include <string>
#include <vector>

// What every download-job test of one process shares, set up before the
// first test and before the tool reads its settings: the installer server
// (HTTPS, serving a folder the tests fill), a SOCKS5 relay with a login,
// signed installers, and the settings that point the tool at them.
namespace jobtest {

inline constexpr const char* kServerInstaller = "QXSW_INST_21.exe";
inline constexpr const char* kRelayUser = "relay-user";
inline constexpr const char* kRelayPassword = "relay-secret";

struct Request {
    std::string peer;    // address the server saw the request come from
    std::string target;  // request target as received
};

class JobEnvironment {
public:
    // Which relay host the process is configured with: the real relay, a
    // name that does not resolve, or kSeveralAddressesName (the process
    // then runs with a hosts file that gives it several addresses).
    enum class Relay { Real, Unresolvable, SeveralAddresses };
    static constexpr const char* kSeveralAddressesName = "relay.several.test";

    static JobEnvironment& get();
    static void set_up(Relay relay);

    // The server's answer to the installer request from now on.
    void serve_signed_installer();
    void serve_file(const std::string& path);
    void serve_not_found();        // 404 with an HTML page
    void serve_broken_connection(); // the connection closes without an answer
    void serve_stalled_answer();    // 10 bytes of the answer, then nothing
    // A marker beside the served installer (see served_file.h), e.g. "cut"
    // with "<bytes> <count>".
    void mark_installer(const std::string& marker, const std::string& text = {});
    // The served installer's path, to change it between jobs.
    std::string served_installer() const;

    // What each answer of the installer sent since the last
    // forget_requests().
    std::vector<testsupport::SentAnswer> sent() const { return testsupport::sent_answers(request_log_); }

    // Requests the server saw since the last forget_requests().
    std::vector<Request> requests();
    void forget_requests();
    std::string base_url() const { return base_url_; }
    uint16_t relay_port() const { return relay_->port; }
    sigtest::SignedFixtures& fixtures() { return *fixtures_; }

private:
    explicit JobEnvironment(Relay relay);
    void clear_docroot();

    testsupport::TempDir folder_;
    std::optional<sigtest::SignedFixtures> fixtures_;
    std::optional<testsupport::TestHttpServer> server_;
    std::optional<testsupport::ProxyPeer> relay_;
    std::string docroot_;
    std::string request_log_;
    std::string base_url_;
};

} // namespace jobtest
