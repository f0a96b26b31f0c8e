// The worker's signals while a job runs: a start that hands over a proxy
// the job can use at once is taken by it; any other start stays for the
// next job; every signal wakes the job's wait while a waker is set.
#include "download/job_signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

ProxyInfo proxy_on(int32_t port)
{
    ProxyInfo proxy;
    proxy.address = "127.0.0.1";
    proxy.port = port;
    proxy.enabled = true;
    proxy.type = ProxyInfo::kSocks5;
    return proxy;
}

bool on_port_1080(const ProxyInfo& proxy)
{
    return proxy.port == 1080;
}

TEST(JobSignalsWhileAJobRuns, AStartWithAUsableProxyIsTakenWithItAndLeavesNothingPending)
{
    JobSignals signals;
    signals.offer_proxy(proxy_on(1080));
    signals.signal_start();
    const std::optional<ProxyInfo> taken = signals.take_start_if(on_port_1080);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->port, 1080);
    EXPECT_FALSE(signals.take_start_if(on_port_1080));
    // Nothing is left for a next job: the stop comes out first.
    signals.signal_stop();
    EXPECT_EQ(signals.wait().signal, JobSignals::Signal::Stop);
}

TEST(JobSignalsWhileAJobRuns, AnyOtherStartStaysForTheNextJob)
{
    struct Case {
        const char* name;
        std::optional<int32_t> offered_port;  // none: a start without a proxy
        bool start = true;
    } cases[] = {
        {"a proxy the job cannot use", 8080},
        {"no proxy", std::nullopt},
        {"a proxy offered without a start", 1080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobSignals signals;
        if (c.offered_port)
            signals.offer_proxy(proxy_on(*c.offered_port));
        if (c.start)
            signals.signal_start();
        EXPECT_FALSE(signals.take_start_if(on_port_1080));
        signals.signal_stop();
        const JobSignals::Taken taken = signals.wait();
        if (!c.start) {
            EXPECT_EQ(taken.signal, JobSignals::Signal::Stop);
            continue;
        }
        EXPECT_EQ(taken.signal, JobSignals::Signal::Start);
        EXPECT_EQ(taken.proxy.has_value(), c.offered_port.has_value());
    }
}

TEST(JobSignalsWhileAJobRuns, EverySignalFromAnotherThreadWakesUntilTheWakerIsCleared)
{
    JobSignals signals;
    std::atomic<int> woken{0};
    signals.set_waker([&woken] { ++woken; });
    std::thread window([&signals] {
        signals.offer_proxy(proxy_on(1080));
        signals.signal_start();
        signals.signal_stop();
    });
    window.join();
    EXPECT_EQ(woken.load(), 2);
    signals.set_waker({});
    signals.signal_start();
    EXPECT_EQ(woken.load(), 2);
}

} // namespace
