#pragma once

#include "channels/channel_state.h"
#include "platform/ipc/mailbox.h"
#include "platform/queue/message_queue.h"
#include "relay_peers.h"
#include "temp_dir.h"
#include "test_http_server.h"
#include "util/proxy_info.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The real relay programs, installed beside this test binary, started by
// ChannelState and reporting to a window of this process (the tool), with a
// real relay server, kcptun-server and HTTPS test server on loopback.
namespace relaytest {

// A name only the relay server resolves: a download of it proves the
// relay server made the connection.
inline constexpr const char* kRelayOnlyHost = "qupdate-relay-only.test";

inline constexpr char kEndpointUser[] = "endpoint-user";
inline constexpr char kGreenPassword[] = "green-endpoint-pass";
inline constexpr char kEnhancedPassword[] = "enhanced-endpoint-pass";
inline constexpr char kKcpKey[] = "kcp-test-key";
inline const RelayLogin kRelayLogin{"relay-user", "relay-pass"};

// The test certificate authority, the trusted CA setting and the endpoint
// logins, made once per test process before the tool reads its settings.
struct ProcessEnvironment {
    testsupport::TempDir folder;
    std::string ca_file;
    std::string cert_file;
    std::string key_file;
    std::string relay_hosts_file;  // maps kRelayOnlyHost to 127.0.0.1
};
const ProcessEnvironment& process_environment();

struct DownloadResult {
    bool ok = false;
    std::wstring error;
    long long size = -1;  // of the file afterwards, -1 when there is none
};

class RelayPrograms : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the relay server (and kcptun-server in front of it) and points
    // the relays' settings at them. With `tls` the relay server listens for
    // TLS too, with the test authority's certificate for 127.0.0.1.
    void start_relay_server(bool tls = false);
    // The green channel's link to the relay server: over TLS to `tls_port`
    // (relay_server_tls=1), or plain (relay_server_tls=0).
    void use_tls_link(bool tls, uint16_t tls_port = 0);
    void start_kcptun_server();

    // Starts greenlink through ChannelState and waits for its two reports;
    // true when the endpoint is up.
    bool start_green(bool use_upstream);
    // Starts turbolinkLocal and waits for its report; its value.
    std::optional<bool> start_enhanced();

    ProxyInfo green_endpoint() const;
    ProxyInfo enhanced_endpoint() const;

    // util::http_download of `path` from the test server, addressed by the
    // name only the relay server resolves, into a file of the test.
    DownloadResult download(const std::optional<ProxyInfo>& proxy, const std::string& path,
                            const std::string& host = kRelayOnlyHost);

    // Runs the message loop until `done` or `timeout`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(15));

    // The program's pid, kept for the check that it is gone at the end.
    pid_t green_pid();
    pid_t enhanced_pid();

    std::string target_file() const { return folder_.file("download.bin"); }

    // True once the relay server's log shows a client connecting from
    // `address` (within a few seconds: the log trails the transfer).
    bool relay_server_saw_client_from(const std::string& address);
    // True once the relay server's log shows a connection to a target
    // opened (within a few seconds, as above).
    bool relay_server_opened_a_connection();

    testsupport::TempDir folder_;
    testsupport::TempDir runtime_;
    std::optional<testsupport::TestHttpServer> server_;
    std::optional<RunningPeer> relay_server_;
    std::optional<RunningPeer> kcptun_server_;
    platform::MessageQueue queue_;
    std::unique_ptr<platform::ipc::Mailbox> mailbox_;
    platform::WindowHandle window_{};
    ChannelState state_;
    std::vector<int> green_results_;
    std::vector<bool> enhanced_results_;
    int copydata_received_ = 0;        // from any sender
    int other_messages_received_ = 0;  // the enhanced report, from any sender
    bool timed_out_ = false;
    std::vector<pid_t> started_;

private:
    std::string relay_server_log() const;
    bool relay_server_log_holds(const std::string& part);
    platform::LResult on_message(platform::MessageId message, platform::WParam wparam, platform::LParam lparam);
};

// True while a process with `pid` exists (a zombie counts as gone).
bool process_alive(pid_t pid);

// The first child of `parent` (turbolinkLocal's kcptun-client), or 0.
pid_t child_of(pid_t parent);

// Waits up to `timeout` for `pid` to be gone.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds timeout);

} // namespace relaytest
