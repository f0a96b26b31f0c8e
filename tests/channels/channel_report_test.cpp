/*
 * Checks what ChannelState makes of reports from two local relays and of an upstream proxy. Most
 * tests build their own object, feed it text for the green relay or a number pair for the enhanced
 * one, then compare port, quit thread and proxy record with a table row or a copy taken
 * beforehand. The login that a reported endpoint must carry comes from environment settings, so
 * these have to be in place before a test body runs. The last two tests use the shared instance
 * and run the cleanup list at their end, so that none is left over.
 */
#include "channel_test_settings.h"
#include "channels/channel_state.h"
#include "util/cleanup.h"
#include "util/lazy_singleton.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using channeltest::kAddress;
using channeltest::kEnhancedPassword;
using channeltest::kGreenPassword;
using channeltest::kUser;

class ChannelReports : public testing::Test {
protected:
    // Runs before each test body, so the overrides are in place when the body builds its
    // ChannelState.
    void SetUp() override { channeltest::use_test_channel_settings(); }

    // The record expected after a report. Address and user are the same for both channels here, so
    // the password alone tells a green endpoint from an enhanced one.
    static FixedProxyRecord endpoint(uint16_t port, const char* password)
    {
        return FixedProxyRecord::socks5_endpoint(port, kAddress, kUser, password);
    }

    // The port is 32 bits wide, unlike the one endpoint() takes, so that cases can pass 70000 or
    // 0x12345.
    static ProxyInfo proxy(int32_t type, int32_t port, const char* address, const char* user, const char* password)
    {
        ProxyInfo p;
        p.type = type;
        p.port = port;
        p.address = address;
        p.user = user;
        p.password = password;
        p.enabled = true;
        return p;
    }

    // An upstream proxy set first, so a report that changes nothing shows it.
    static ProxyInfo upstream() { return proxy(ProxyInfo::kHttp, 3128, "proxy.example", "u", "p"); }
};

TEST_F(ChannelReports, GreenReportsByTable)
{
    struct Case {
        std::string report;
        int result;
        uint16_t port;  // green_port afterwards; 0: unchanged
    };
    // The key must come first, in lower case and followed by a colon; extra colons, a blank or a
    // plus sign before the digits and text after them are tolerated. The port is the low 16 bits
    // of the number: 70000 - 65536 = 4464, -1 gives 65535, and 65536 leaves 0, which is refused.
    // 99999999999 gives 65535, which fits a clamp to 2147483647 first; plain wrapping would give
    // 59391. Strings with a zero byte are built with their length, as a bare literal would end at
    // the zero.
    const Case cases[] = {
        {"qxsocks:1080", 1, 1080},
        {"qxsocks::1080", 1, 1080},
        {"qxsocks:1080:9", 1, 1080},
        {std::string("qxsocks:1080\0", 13), 1, 1080},
        {"qxsocks: +1080", 1, 1080},
        {"qxsocks:1080abc", 1, 1080},
        {"qxsocks:70000", 1, 4464},
        {"qxsocks:-1", 1, 65535},
        {"qxsocks:99999999999", 1, 65535},
        {":qxsocks:1080", 0, 0},
        {"QXSOCKS:1080", 0, 0},
        {"qxsocks", 0, 0},
        {"qxsocks:", 0, 0},
        {"qxsocks:0", 0, 0},
        {"qxsocks:65536", 0, 0},
        {"qxsocks:abc", 0, 0},
        {"qxsocks 1080", 0, 0},
        {std::string("qxsocks\0:1080", 13), 0, 0},
        {"other:1080", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // A new object for each row, so port 0 after a refused report means that nothing was
        // stored, not that an earlier port was cleared.
        ChannelState state;
        state.SetUpstream(upstream());
        FixedProxyRecord before = state.current_proxy();
        EXPECT_EQ(state.HandleGreenReport(c.report), c.result) << testing::PrintToString(c.report);
        EXPECT_EQ(state.green_port(), c.port) << testing::PrintToString(c.report);
        EXPECT_EQ(state.green_quit_thread(), 0u) << testing::PrintToString(c.report);
        if (c.result == 1)
            EXPECT_EQ(state.current_proxy(), endpoint(c.port, kGreenPassword)) << testing::PrintToString(c.report);
        else
            EXPECT_EQ(state.current_proxy(), before) << testing::PrintToString(c.report);
    }
}

TEST_F(ChannelReports, GreenQuitThreadReportsByTable)
{
    struct Case {
        std::string report;
        int result;
        uint32_t stored;
    };
    // Each row starts with 77 stored, which separates two kinds of refusal: the right key with a
    // number that reads as 0 sets the thread to 0, while a wrong key or a missing value leaves 77.
    // -1 keeps all 32 bits and is not cut to 16 as a port is.
    const Case cases[] = {
        {"qxsocks-threadid:4242", 2, 4242},
        {std::string("qxsocks-threadid:4242\0", 22), 2, 4242},
        {"qxsocks-threadid::4242", 2, 4242},
        {"qxsocks-threadid:abc", 0, 0},
        {"qxsocks-threadid:0", 0, 0},
        {"qxsocks-threadid:-1", 2, 0xFFFFFFFFu},
        {"QXSOCKS-THREADID:4242", 0, 77},
        {"qxsocks-threadid", 0, 77},
    };
    for (const Case& c : cases) {
        ChannelState state;
        ASSERT_EQ(state.HandleGreenReport("qxsocks-threadid:77"), 2);
        FixedProxyRecord before = state.current_proxy();
        EXPECT_EQ(state.HandleGreenReport(c.report), c.result) << testing::PrintToString(c.report);
        EXPECT_EQ(state.green_quit_thread(), c.stored) << testing::PrintToString(c.report);
        EXPECT_EQ(state.green_port(), 0) << testing::PrintToString(c.report);
        EXPECT_EQ(state.current_proxy(), before) << testing::PrintToString(c.report);
    }
}

TEST_F(ChannelReports, EnhancedReportsByTable)
{
    struct Case {
        int32_t wparam;
        uint32_t lparam;
        bool up;
        uint16_t port;  // enhanced_port afterwards; 0: unchanged
    };
    // Success needs a non-zero lparam, a positive wparam and a port left in its low 16 bits. The
    // sign counts here: -5 would leave 65531 and is still refused, where the green text -1 is
    // taken as 65535.
    const Case cases[] = {
        {1080, 77, true, 1080},
        {70000, 77, true, 4464},
        {1080, 0, false, 0},
        {-5, 77, false, 0},
        {0, 77, false, 0},
        // Low 16 bits 0: no port, so a failure, not "up" without a port.
        {65536, 77, false, 0},
        {131072, 77, false, 0},
    };
    for (const Case& c : cases) {
        ChannelState state;
        state.SetUpstream(upstream());
        FixedProxyRecord before = state.current_proxy();
        EXPECT_EQ(state.HandleEnhancedReport(c.wparam, c.lparam), c.up) << c.wparam << "," << c.lparam;
        EXPECT_EQ(state.enhanced_port(), c.port) << c.wparam;
        // The quit thread is kept whatever the port, so a stop can still ask
        // the program to end.
        EXPECT_EQ(state.enhanced_quit_thread(), c.lparam) << c.wparam;
        if (c.up)
            EXPECT_EQ(state.current_proxy(), endpoint(c.port, kEnhancedPassword)) << c.wparam;
        else
            EXPECT_EQ(state.current_proxy(), before) << c.wparam;
    }
}

TEST_F(ChannelReports, EndpointsAfterAReportNameTheLocalRelay)
{
    ChannelState state;
    ProxyInfo green = upstream();
    // With no port reported yet, the call marks the proxy as unused through type and enabled
    // alone, so a caller must look at those before the address and port.
    state.GreenEndpoint(green);
    EXPECT_EQ(green.type, ProxyInfo::kNone);
    EXPECT_FALSE(green.enabled);
    EXPECT_EQ(green.address, "proxy.example") << "other fields stay as they were";
    EXPECT_EQ(green.port, 3128);

    ASSERT_EQ(state.HandleGreenReport("qxsocks:1080"), 1);
    // The same object goes in again, still holding proxy.example and 3128, so the checks below
    // show that these are now overwritten.
    state.GreenEndpoint(green);
    EXPECT_EQ(green.type, ProxyInfo::kSocks5);
    EXPECT_TRUE(green.enabled);
    EXPECT_EQ(green.port, 1080);
    EXPECT_EQ(green.address, kAddress);
    EXPECT_EQ(green.user, kUser);
    EXPECT_EQ(green.password, kGreenPassword);
    EXPECT_TRUE(state.IsGreenEndpoint(green));
    EXPECT_FALSE(state.IsEnhancedEndpoint(green));

    ProxyInfo enhanced;
    state.EnhancedEndpoint(enhanced);
    EXPECT_EQ(enhanced.type, ProxyInfo::kNone);
    ASSERT_TRUE(state.HandleEnhancedReport(2080, 5));
    state.EnhancedEndpoint(enhanced);
    EXPECT_EQ(enhanced.port, 2080);
    EXPECT_EQ(enhanced.password, kEnhancedPassword);
    EXPECT_TRUE(state.IsEnhancedEndpoint(enhanced));
    EXPECT_FALSE(state.IsGreenEndpoint(enhanced));
}

TEST_F(ChannelReports, EndpointRecognitionComparesKindAndLoginButNotPort)
{
    struct Case {
        const char* what;
        ProxyInfo proxy;
        bool green;
    };
    // No report is fed in, so recognition rests on the configured login. Apart from the port, each
    // refused row differs from the green login in just one field.
    const Case cases[] = {
        {"green login, any port", proxy(ProxyInfo::kSocks5, 9, kAddress, kUser, kGreenPassword), true},
        {"green login, port beyond 16 bits", proxy(ProxyInfo::kSocks5, 70000, kAddress, kUser, kGreenPassword), true},
        {"HTTP", proxy(ProxyInfo::kHttp, 1080, kAddress, kUser, kGreenPassword), false},
        {"SOCKS4", proxy(ProxyInfo::kSocks4, 1080, kAddress, kUser, kGreenPassword), false},
        {"no proxy", proxy(ProxyInfo::kNone, 1080, kAddress, kUser, kGreenPassword), false},
        {"other address", proxy(ProxyInfo::kSocks5, 1080, "127.0.0.2", kUser, kGreenPassword), false},
        {"other user", proxy(ProxyInfo::kSocks5, 1080, kAddress, "someone", kGreenPassword), false},
        {"enhanced password", proxy(ProxyInfo::kSocks5, 1080, kAddress, kUser, kEnhancedPassword), false},
    };
    ChannelState state;
    for (const Case& c : cases)
        EXPECT_EQ(state.IsGreenEndpoint(c.proxy), c.green) << c.what;
}

TEST_F(ChannelReports, UpstreamTakesTheKindByTableAndKeepsEverythingElseForNoProxy)
{
    struct Case {
        int32_t type;
        int32_t kind;
    };
    for (Case c : {Case{ProxyInfo::kHttp, 2}, Case{ProxyInfo::kSocks4, 0}, Case{ProxyInfo::kSocks5, 1},
                   Case{ProxyInfo::kNone, -1}, Case{3, -1}, Case{-1, -1}}) {
        ChannelState state;
        // Gives the record something to lose. A type without a kind, such as 3, sets kind to -1
        // and leaves this port, address and user; the others take over the second proxy, with
        // 0x12345 cut to 0x2345.
        state.SetUpstream(proxy(ProxyInfo::kSocks5, 1080, "first.example", "u1", "p1"));
        state.SetUpstream(proxy(c.type, 0x12345, "second.example", "u2", "p2"));
        const FixedProxyRecord& record = state.current_proxy();
        EXPECT_EQ(record.kind, c.kind) << c.type;
        if (c.kind == -1) {
            EXPECT_EQ(record.port, 1080) << c.type;
            EXPECT_EQ(record.address, "first.example") << c.type;
            EXPECT_EQ(record.user, "u1") << c.type;
        } else {
            EXPECT_EQ(record.port, 0x2345) << c.type;
            EXPECT_EQ(record.address, "second.example") << c.type;
            EXPECT_EQ(record.user, "u2") << c.type;
            EXPECT_EQ(record.password, "p2") << c.type;
        }
    }
}

TEST_F(ChannelReports, RecordTextsAreCutTo511BytesAndAtAZero)
{
    ChannelState state;
    std::string long_text(600, 'a');
    ProxyInfo p = proxy(ProxyInfo::kSocks5, 1, long_text.c_str(), long_text.c_str(), "");
    // Built with its length of 7 so that the zero byte is part of the text; the record stops there
    // and keeps 2 bytes.
    p.password = util::GbkString("se\0cret", 7);
    state.SetUpstream(p);
    EXPECT_EQ(state.current_proxy().address, util::GbkString(511, 'a'));
    EXPECT_EQ(state.current_proxy().user, util::GbkString(511, 'a'));
    EXPECT_EQ(state.current_proxy().password, "se");
}

TEST(ChannelStateLifetime, InstanceIsOneObjectUntilTheCleanupListDestroysIt)
{
    ChannelState& first = ChannelState::Instance();
    EXPECT_EQ(&ChannelState::Instance(), &first);
    first.set_green_chosen(true);
    // Destroys the instance, so first dangles from here on and must not be used again.
    util::run_cleanups();
    EXPECT_FALSE(util::LazySingleton<ChannelState>::created());
    EXPECT_FALSE(ChannelState::Instance().green_chosen()) << "a fresh object after destruction";
    // The Instance() call above built a second object, which has to go too.
    util::run_cleanups();
}

TEST(ChannelStateLifetime, InstanceCalledFromManyThreadsAtOnceGivesOneObject)
{
    std::vector<ChannelState*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own element, and the vector has its full size from the start, so the
    // captured references stay valid without a lock. The joins must come before the pointers are
    // read.
    for (ChannelState*& slot : seen)
        threads.emplace_back([&slot] { slot = &ChannelState::Instance(); });
    for (auto& thread : threads)
        thread.join();
    for (ChannelState* state : seen)
        EXPECT_EQ(state, seen.front());
    util::run_cleanups();
    EXPECT_FALSE(util::LazySingleton<ChannelState>::created());
}

} // namespace
