/*
 * Runs the relay programs end to end inside one test process. A global environment first makes the
 * certificates and environment variables, and `current` then lets the fixture reach them. Each
 * test opens its own mailbox, window and HTTPS server, starts relays through `state_`, and pumps
 * the message queue until `on_message` has gathered the reports it waits for. Settings travel
 * through the process environment, so the peers must be started and their ports set before the
 * relay that is to read them. Pids noted along the way let the teardown check that those relays
 * have ended.
 */
#include "relay_programs_fixture.h"

#include "download/http_download.h"
#include "platform/files.h"
#include "platform/queue/message_sender.h"
#include "platform/queue/window_registry.h"
#include "test_certificates.h"
#include "util/cleanup.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace relaytest {
namespace {

using namespace std::chrono_literals;

// Borrowed from GlobalSetup, which owns the object; null before its SetUp succeeds and after its
// TearDown.
ProcessEnvironment* current = nullptr;

class GlobalSetup : public ::testing::Environment {
public:
    void SetUp() override
    {
        // libcurl takes proxies from these variables, so one set in the developer's shell would
        // divert the transfers under test.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            ::unsetenv(name);
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);
        state_ = std::make_unique<ProcessEnvironment>();
        const std::string cert_dir = state_->folder.file("certs");
        ASSERT_EQ(::mkdir(cert_dir.c_str(), 0700), 0);
        auto certificates =
            testsupport::make_test_certificates(cert_dir, "QUpdate Relay Test CA", {"localhost", kRelayOnlyHost});
        ASSERT_TRUE(certificates) << "openssl could not make the test certificates";
        state_->ca_file = certificates->ca_file;
        state_->cert_file = certificates->cert_file;
        state_->key_file = certificates->key_file;
        state_->relay_hosts_file = state_->folder.file("hosts");
        ASSERT_TRUE(testsupport::write_file(state_->relay_hosts_file,
                                            "127.0.0.1 localhost\n127.0.0.1 " + std::string(kRelayOnlyHost) + "\n"));
        // Read by this process (the tool) once, and by every relay at its start.
        ::setenv("QUPDATE_TRUSTED_CA_FILE", state_->ca_file.c_str(), 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_ADDRESS", "127.0.0.1", 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_USER", kEndpointUser, 1);
        ::setenv("QUPDATE_GREEN_CHANNEL_PASSWORD", kGreenPassword, 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_ADDRESS", "127.0.0.1", 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_USER", kEndpointUser, 1);
        ::setenv("QUPDATE_ENHANCED_CHANNEL_PASSWORD", kEnhancedPassword, 1);
        ::setenv("QUPDATE_RELAY_SERVER_HOST", "127.0.0.1", 1);
        ::setenv("QUPDATE_RELAY_SERVER_USER", kRelayLogin.user.c_str(), 1);
        ::setenv("QUPDATE_RELAY_SERVER_PASSWORD", kRelayLogin.password.c_str(), 1);
        ::setenv("QUPDATE_RELAY_KCP_KEY", kKcpKey, 1);
        // Set last: a failed ASSERT above returns early and leaves this null, which the fixture's
        // SetUp checks.
        current = state_.get();
    }

    void TearDown() override
    {
        // The cleanups run while curl and the temporary folder still exist. The pointer is cleared
        // before the object it points to is freed.
        util::run_cleanups();
        curl_global_cleanup();
        current = nullptr;
        state_.reset();
    }

private:
    std::unique_ptr<ProcessEnvironment> state_;
};

// Registration happens during static initialization, before the tests run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new GlobalSetup);

std::wstring wide(const std::string& text)
{
    return util::utf8_to_wide(util::Utf8String(text.data(), text.size()));
}

} // namespace

const ProcessEnvironment& process_environment()
{
    // Valid only between the global SetUp and TearDown, as the pointer is not checked here.
    return *current;
}

bool process_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one that ends it. In "1234 (a) b) Z 1" that is index 10, and the state letter is two
    // further on, at index 12: Z, a zombie.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

pid_t child_of(pid_t parent)
{
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = 0;
    // The list is empty when there are no children; the read then fails and the initial 0 is
    // returned.
    children >> child;
    return child;
}

// Polls, since waitpid works only on the caller's own children and a pid may be a relay's child.
// The process is looked at before the deadline, so one already gone gives true even with a zero
// timeout.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void RelayPrograms::SetUp()
{
    ASSERT_NE(current, nullptr);
    ::chmod(runtime_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::unsetenv("QUPDATE_KCPTUN_CLIENT");
    // Environment variables outlive a test, so a TLS choice made by an earlier one is undone here.
    use_tls_link(false);
    mailbox_ = platform::ipc::Mailbox::open_for_windows(util::runtime_dir());
    ASSERT_TRUE(mailbox_);
    // The handler captures `this`, so the window must be destroyed before the fixture is; TearDown
    // does so.
    window_ = platform::register_window([this](platform::WindowHandle, platform::MessageId message,
                                               platform::WParam wparam, platform::LParam lparam) {
        return on_message(message, wparam, lparam);
    });
    ASSERT_TRUE(window_);
    testsupport::TestCertificates certificates{current->ca_file, current->cert_file, current->key_file, {}};
    const std::string root = folder_.file("files");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    server_ = testsupport::TestHttpServer::start(&certificates, {root, folder_.file("requests.log")});
    ASSERT_TRUE(server_);
}

void RelayPrograms::TearDown()
{
    // The relays are stopped while the window they report to still exists, and only then are their
    // pids awaited, up to 2 seconds each.
    state_.StopGreen();
    state_.StopEnhanced();
    platform::destroy_window(window_);
    for (pid_t pid : started_)
        EXPECT_TRUE(wait_until_gone(pid, 2s)) << "relay " << pid << " left behind";
}

// Call this before starting a relay, which reads the port setting at its start. A failed ASSERT
// leaves only this method, not the test that called it.
void RelayPrograms::start_relay_server(bool tls)
{
    // Only the test server, by the name only the relay server resolves (a
    // loopback address needs its network rule).
    ASSERT_TRUE(server_);
    const std::string port = std::to_string(server_->port());
    const RelayDestinations destinations{std::string(kRelayOnlyHost) + ":" + port, "127.0.0.1/32:" + port};
    const RelayTls relay_tls = tls ? RelayTls{current->cert_file, current->key_file} : RelayTls{};
    relay_server_ = relaytest::start_relay_server(kRelayLogin, destinations, current->relay_hosts_file,
                                                  relay_server_log(), relay_tls);
    ASSERT_TRUE(relay_server_) << "qupdate-relay did not start";
    ::setenv("QUPDATE_RELAY_SERVER_PORT", std::to_string(relay_server_->port).c_str(), 1);
}

void RelayPrograms::use_tls_link(bool tls, uint16_t tls_port)
{
    ::setenv("QUPDATE_RELAY_SERVER_TLS", tls ? "1" : "0", 1);
    if (tls)
        ::setenv("QUPDATE_RELAY_SERVER_TLS_PORT", std::to_string(tls_port).c_str(), 1);
    else
        ::unsetenv("QUPDATE_RELAY_SERVER_TLS_PORT");
}

void RelayPrograms::start_kcptun_server()
{
    // kcptun-server forwards to the relay server's port, so start_relay_server() has to come
    // first.
    ASSERT_TRUE(relay_server_);
    kcptun_server_ = relaytest::start_kcptun_server(relay_server_->port, kKcpKey);
    ASSERT_TRUE(kcptun_server_) << "kcptun-server did not start";
    ::setenv("QUPDATE_RELAY_SERVER_KCP_PORT", std::to_string(kcptun_server_->port).c_str(), 1);
}

platform::LResult RelayPrograms::on_message(platform::MessageId message, platform::WParam wparam,
                                            platform::LParam lparam)
{
    const pid_t sender = platform::current_message_sender();
    if (message == platform::WM_COPYDATA) {
        const auto* data = reinterpret_cast<const platform::CopyDataStruct*>(lparam);
        // Counted before the sender is checked, so a test can tell a message that arrived and was
        // ignored from one that never came.
        ++copydata_received_;
        // The view points into the message's own data and is used only during this call.
        if (state_.IsGreenSender(sender) && data->lpData)
            green_results_.push_back(
                state_.HandleGreenReport(std::string_view(static_cast<const char*>(data->lpData), data->cbData)));
        return 1;
    }
    if (message == kEnhancedReportMessage) {
        ++other_messages_received_;
        if (state_.IsEnhancedSender(sender))
            enhanced_results_.push_back(
                state_.HandleEnhancedReport(static_cast<int32_t>(wparam), static_cast<uint32_t>(lparam)));
        return 0;
    }
    if (message == platform::WM_TIMER)
        timed_out_ = true;
    return 0;
}

bool RelayPrograms::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // Without this reset, a timeout in an earlier call would end the loop at once.
    timed_out_ = false;
    platform::set_timer(window_, 1, timeout);
    queue_.run_modal_loop([&] { return !done() && !timed_out_; });
    platform::kill_timer(window_, 1);
    // Asks again rather than returning `!timed_out_`, so a condition met just as the timer fires
    // still counts as success.
    return done();
}

bool RelayPrograms::start_green(bool use_upstream)
{
    green_results_.clear();
    if (!state_.StartGreen(window_, use_upstream))
        return false;
    // Called for its side effect: the pid is noted before the wait, so a relay that never reports
    // is still checked at teardown.
    green_pid();
    return pump_until([&] { return green_results_.size() >= 2; }) && state_.green_port() != 0 &&
           state_.green_quit_thread() != 0;
}

// An empty result means the program did not start or sent no accepted report in time. A report of
// failure is an optional holding false, which itself tests as true, so callers must look at the
// value.
std::optional<bool> RelayPrograms::start_enhanced()
{
    enhanced_results_.clear();
    if (!state_.StartEnhanced(window_))
        return std::nullopt;
    enhanced_pid();
    if (!pump_until([&] { return !enhanced_results_.empty(); }))
        return std::nullopt;
    return enhanced_results_.back();
}

ProxyInfo RelayPrograms::green_endpoint() const
{
    ProxyInfo proxy;
    state_.GreenEndpoint(proxy);
    return proxy;
}

ProxyInfo RelayPrograms::enhanced_endpoint() const
{
    ProxyInfo proxy;
    state_.EnhancedEndpoint(proxy);
    return proxy;
}

DownloadResult RelayPrograms::download(const std::optional<ProxyInfo>& proxy, const std::string& path,
                                       const std::string& host)
{
    DownloadResult result;
    const std::string target = target_file();
    ::unlink(target.c_str());
    // The old file was removed first, so the size read below cannot come from an earlier download.
    // It is taken even when the transfer fails, which shows whether a partial file was left.
    result.ok = util::http_download(wide(target), wide(server_->url(path, host)), result.error, proxy);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0)
        result.size = static_cast<long long>(info.st_size);
    return result;
}

std::string RelayPrograms::relay_server_log() const
{
    return folder_.file("relay-server.log");
}

bool RelayPrograms::relay_server_saw_client_from(const std::string& address)
{
    return relay_server_log_holds(" " + address + ":");
}

// "#<n> <client address>:<port> to <target> open", a line each.
bool RelayPrograms::relay_server_log_holds(const std::string& part)
{
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // The log is read at least once, then again every 20 ms, because another process writes it.
    do {
        if (testsupport::read_file(relay_server_log()).find(part) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool RelayPrograms::relay_server_opened_a_connection()
{
    return relay_server_log_holds(" open\n");
}

pid_t RelayPrograms::green_pid()
{
    // A pid of 0 means there is no process to note, and the search keeps a pid from being listed
    // twice.
    pid_t pid = state_.green_process().child.pid();
    if (pid && std::find(started_.begin(), started_.end(), pid) == started_.end())
        started_.push_back(pid);
    return pid;
}

pid_t RelayPrograms::enhanced_pid()
{
    pid_t pid = state_.enhanced_process().child.pid();
    if (pid && std::find(started_.begin(), started_.end(), pid) == started_.end())
        started_.push_back(pid);
    return pid;
}

} // namespace relaytest
