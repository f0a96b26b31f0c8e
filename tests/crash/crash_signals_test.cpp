/*
 * Runs the fatal-fault probe once for each mode and checks its lines and the signal that ended it.
 * The probe prints a "handled" line whenever the handler's function runs, so handled_lines tells
 * how often that happened.
 */
#include "crash_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

namespace {

using crashtest::CrashRun;
using namespace std::chrono_literals;

CrashRun run_probe(const std::string& mode)
{
    return crashtest::run_crashing({FATAL_FAULT_PROBE_PATH, mode}, {}, 60s);
}

long handled_lines(const CrashRun& run)
{
    return std::count_if(run.lines.begin(), run.lines.end(),
                         [](const std::string& line) { return line.rfind("handled", 0) == 0; });
}

TEST(FatalFaultHandler, CallsTheFunctionOnceAndEndsTheProcessWithTheOriginalSignal)
{
    struct Case {
        const char* mode;
        const char* handled;
        int signal;
    };
    // "handled 11 1 1" is signal 11 with details and context. A one-digit signal is padded, hence
    // the two spaces before 6. An uncaught exception is handled without either, hence "0 0".
    const Case cases[] = {
        {"null-write", "handled 11 1 1", SIGSEGV},
        {"abort", "handled  6 1 1", SIGABRT},
        {"terminate", "handled  6 0 0", SIGABRT},
        {"stack-overflow", "handled 11 1 1", SIGSEGV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CrashRun run = run_probe(c.mode);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.lines, (std::vector<std::string>{"ready", c.handled}));
        EXPECT_TRUE(run.ended_by(c.signal));
    }
}

TEST(FatalFaultHandler, EndsWithTheSignalWithoutASecondRoundWhenTheHandlingItselfCrashes)
{
    struct Case {
        const char* mode;
        int signal;
    };
    // Both modes begin with a write through null, so SIGABRT in the second is the signal of the
    // handling's own crash.
    const Case cases[] = {
        {"fault-in-handling", SIGSEGV},
        {"abort-in-handling", SIGABRT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CrashRun run = run_probe(c.mode);
        EXPECT_EQ(handled_lines(run), 1);
        EXPECT_TRUE(run.ended_by(c.signal));
    }
}

TEST(FatalFaultHandler, EndsAHandlingThatNeverReturnsWithTheOriginalSignal)
{
    const auto started = std::chrono::steady_clock::now();
    CrashRun run = run_probe("hang-in-handling");
    EXPECT_EQ(handled_lines(run), 1);
    EXPECT_TRUE(run.ended_by(SIGSEGV));
    // The probe allows its handling one second in this mode; the rest is room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(FatalFaultHandler, HandlesOnlyTheFirstOfTwoThreadsThatCrashTogether)
{
    // The first handling lingers for 300 ms, so the other thread faults while it is still running.
    CrashRun run = run_probe("two-threads");
    EXPECT_EQ(handled_lines(run), 1);
    EXPECT_TRUE(run.ended_by(SIGSEGV));
}

} // namespace
