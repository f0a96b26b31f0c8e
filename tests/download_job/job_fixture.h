#pragma once

#include "download/data_manager.h"
#include "job_environment.h"
#include "notify_recorder.h"
#include "temp_dir.h"
#include "util/cleanup.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace jobtest {

// Each case gets a temporary folder of its own, a fresh manager and a
// notify window; the manager is destroyed (its worker joined) afterwards.
class JobFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TMPDIR", temp_.path().c_str(), 1);
        env().forget_requests();
        manager().SetNotifyWindow(recorder_.window());
    }

    void TearDown() override
    {
        util::run_cleanups();
        ::unsetenv("TMPDIR");
    }

    static JobEnvironment& env() { return JobEnvironment::get(); }
    static CDataManager& manager() { return CDataManager::GetInstance(); }

    // Starts one job and waits until it has ended; the notifications of
    // that job only.
    std::vector<Notification> run_job()
    {
        size_t before = recorder_.notifications().size();
        manager().Start();
        EXPECT_TRUE(recorder_.wait_for_jobs(++jobs_));
        auto all = recorder_.notifications();
        return std::vector<Notification>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }

    std::filesystem::path folder() const { return std::filesystem::path(temp_.path()) / "QXDownload_temp"; }
    std::filesystem::path installer() const { return folder() / "QXSW_INST.exe"; }

    std::vector<std::string> peers()
    {
        std::vector<std::string> out;
        for (const auto& r : env().requests())
            out.push_back(r.peer);
        return out;
    }

    testsupport::TempDir temp_;
    NotifyRecorder recorder_;
    size_t jobs_ = 0;
};

} // namespace jobtest
