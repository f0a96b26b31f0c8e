#include "download/data_manager.h"

#include "temp_dir.h"
#include "util/cleanup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

// The window-side calls belong to the thread that made the manager (the
// main window's); the download job tests make all of them on their own
// thread, which shows that thread passes.
class DataManagerThreadDeathTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The child re-runs the test instead of forking a process with threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::setenv("TMPDIR", temp_.path().c_str(), 1);
    }
    void TearDown() override
    {
        util::run_cleanups();
        ::unsetenv("TMPDIR");
    }

    testsupport::TempDir temp_;
};

TEST_F(DataManagerThreadDeathTest, WindowSideCallsFromAnotherThreadAbortNamingTheCall)
{
    struct Case {
        const char* function;
        std::function<void(CDataManager&)> call;
    };
    const Case cases[] = {
        {"SetNotifyWindow", [](CDataManager& m) { m.SetNotifyWindow(platform::WindowHandle{7}); }},
        {"SetProxy",
         [](CDataManager& m) {
             ProxyInfo proxy;
             proxy.address = "127.0.0.1";
             proxy.port = 1080;
             m.SetProxy(proxy);
         }},
        {"Start", [](CDataManager& m) { m.Start(); }},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                CDataManager& manager = CDataManager::GetInstance();
                std::thread([&] { c.call(manager); }).join();
            },
            std::string(c.function) + ".* called on thread [0-9]+; it belongs to thread")
            << c.function;
    }
}

} // namespace
