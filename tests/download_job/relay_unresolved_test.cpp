/*
 * Runs one job against a server that closes the connection without an answer, and checks that both
 * attempts still reach that server although the relay's name cannot be resolved.
 */
#include "download/data_manager.h"

#include "download/download_notify.h"
#include "job_environment.h"
#include "notify_recorder.h"
#include "util/cleanup.h"

#include <cstdlib>
#include <gtest/gtest.h>

using jobtest::JobEnvironment;

namespace {

// This process is configured with a relay host name that does not resolve.
TEST(DownloadJobWithUnresolvableRelay, SecondAttemptGoesWithoutProxy)
{
    testsupport::TempDir temp;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    jobtest::NotifyRecorder recorder;
    CDataManager::GetInstance().SetNotifyWindow(recorder.window());
    JobEnvironment::get().serve_broken_connection();
    JobEnvironment::get().forget_requests();

    CDataManager::GetInstance().Start();
    ASSERT_TRUE(recorder.wait_for_jobs(1));
    auto got = recorder.notifications();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& n) { return n.code == NOTIFY_FILE_BEGIN; }), 2);
    // Searched for anywhere in the list, since a posted request and a sent failure can arrive in
    // either order.
    EXPECT_NE(std::find(got.begin(), got.end(), jobtest::Notification{NOTIFY_GREEN_CHANNEL, 1, {}}), got.end());

    auto requests = JobEnvironment::get().requests();
    // An assertion that stops the test, because the next lines index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].peer, "127.0.0.1");
    EXPECT_EQ(requests[1].peer, "127.0.0.1");
    // Runs while the recorder still exists, so its window outlasts the cleanups.
    util::run_cleanups();
    ::unsetenv("TMPDIR");
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Has to come before the tests run, as they call JobEnvironment::get().
    JobEnvironment::set_up(JobEnvironment::Relay::Unresolvable);
    return RUN_ALL_TESTS();
}
