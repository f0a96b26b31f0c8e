// turbolinkLocal.exe for real: started by ChannelState, carrying the test
// server's file over real kcptun to the relay server; and its failure
// report when kcptun cannot do that.
#include "relay_programs_fixture.h"
#include "temp_dir.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <signal.h>


using namespace std::chrono_literals;

namespace relaytest {
namespace {

// Drives the enhanced channel with real processes: a test starts the servers it needs, has state_
// launch the endpoint, then downloads through it or ends one process and watches the others. The
// servers come up before start_enhanced(), whose answer already depends on whether kcptun can run.
// Process ids and the port are read back through the fixture, so a test can check that a failed or
// killed endpoint leaves nothing behind.
constexpr long long kFileBytes = 2 * 1024 * 1024 + 5;

using EnhancedEndpoint = RelayPrograms;

std::string log_file()
{
    return util::wide_to_utf8(util::module_dir() + L"sys/turbolinkupdatelog.txt").c_str();
}

TEST_F(EnhancedEndpoint, TheFileArrivesWholeOverKcptunAndTheRelayServer)
{
    start_relay_server();
    start_kcptun_server();
    // Comparing with a filled optional makes both a reported failure and an empty answer fail the
    // test.
    ASSERT_EQ(start_enhanced(), std::optional<bool>(true));
    DownloadResult result = download(enhanced_endpoint(), "/large/" + std::to_string(kFileBytes));
    EXPECT_TRUE(result.ok) << util::wide_to_utf8(result.error).c_str();
    EXPECT_EQ(result.size, kFileBytes);

    // The route goes over KCP: without kcptun-server nothing arrives.
    kcptun_server_->process.kill();
    EXPECT_FALSE(download(enhanced_endpoint(), "/ok").ok);
}

TEST_F(EnhancedEndpoint, AClientWithTheGreenLoginIsRefused)
{
    start_relay_server();
    start_kcptun_server();
    ASSERT_EQ(start_enhanced(), std::optional<bool>(true));
    ProxyInfo proxy = enhanced_endpoint();
    proxy.password = kGreenPassword;
    EXPECT_FALSE(download(proxy, "/ok").ok);
    // The right login over the same running route shows that the password alone caused the refusal
    // above.
    EXPECT_TRUE(download(enhanced_endpoint(), "/ok").ok);
}

TEST_F(EnhancedEndpoint, KcptunThatIsMissingOrEndsAtOnceIsReportedAsAFailure)
{
    start_relay_server();
    start_kcptun_server();
    // The kcptun server is up, so the client program is the one thing wrong: a path that does not
    // exist, a program that exits at once, and a bare name without a folder.
    for (const char* program : {"/nonexistent/kcptun-client", "/bin/false", "kcptun-client"}) {
        ::setenv("QUPDATE_KCPTUN_CLIENT", program, 1);
        // The expected value is a filled false: an empty optional would not pass.
        EXPECT_EQ(start_enhanced(), std::optional<bool>(false)) << program;
        EXPECT_EQ(state_.enhanced_port(), 0) << program;
        // It ends by itself after the report.
        EXPECT_TRUE(wait_until_gone(enhanced_pid(), 2s)) << program;
    }
}

TEST_F(EnhancedEndpoint, WithoutTheKcpSettingsTheStartIsReportedAsAFailure)
{
    start_relay_server();
    ::unsetenv("QUPDATE_RELAY_SERVER_KCP_PORT");
    EXPECT_EQ(start_enhanced(), std::optional<bool>(false));
}

TEST_F(EnhancedEndpoint, KcptunEndsWithTheRelayEvenWhenTheRelayIsKilled)
{
    start_relay_server();
    start_kcptun_server();
    ASSERT_EQ(start_enhanced(), std::optional<bool>(true));
    // The child has to be looked up while its parent lives; once the relay is dead, the orphan
    // gets another parent. SIGKILL cannot be caught, so the relay gets no chance to stop kcptun
    // itself.
    pid_t kcptun = child_of(enhanced_pid());
    ASSERT_NE(kcptun, 0);
    ::kill(enhanced_pid(), SIGKILL);
    EXPECT_TRUE(wait_until_gone(kcptun, 2s));
}

TEST_F(EnhancedEndpoint, ARelayWhoseKcptunEndsEndsToo)
{
    start_relay_server();
    start_kcptun_server();
    ASSERT_EQ(start_enhanced(), std::optional<bool>(true));
    pid_t kcptun = child_of(enhanced_pid());
    ASSERT_NE(kcptun, 0);
    ::kill(kcptun, SIGKILL);
    // An endpoint that can no longer reach the relay server does not stay.
    EXPECT_TRUE(wait_until_gone(enhanced_pid(), 2s));
}

TEST_F(EnhancedEndpoint, TheLogNamesWhatHappenedAndHoldsNoSecret)
{
    start_relay_server();
    start_kcptun_server();
    ASSERT_EQ(start_enhanced(), std::optional<bool>(true));
    ASSERT_TRUE(download(enhanced_endpoint(), "/ok").ok);
    // Stopping comes before reading, because the quit line checked below is written as the
    // endpoint ends.
    state_.StopEnhanced();
    const std::string log = testsupport::read_file(log_file());
    EXPECT_NE(log.find("kcptun-client"), std::string::npos);
    EXPECT_NE(log.find("ending: quit message"), std::string::npos);
    // The two texts found above prove that the log was written and read, so a missing secret is
    // not just an empty file.
    for (const std::string& secret : {std::string(kKcpKey), kRelayLogin.password, std::string(kEnhancedPassword)})
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the log";
}

} // namespace
} // namespace relaytest
