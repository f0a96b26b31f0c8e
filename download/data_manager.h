#pragma once

#include "download/attempt_line.h"
#include "download/extra_process.h"
#include "download/job_signals.h"
#include "download/resumable_download.h"
#include "platform/queue/messages.h"
#include "platform/stream_address.h"
#include "platform/thread_checker.h"
#include "util/lazy_singleton.h"
#include "util/proxy_info.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace util {
class RouteRace;
}

// The process-wide download manager. Its worker thread sleeps until the main
// window asks for a job; a job downloads the product installer into
// "QXDownload_temp" under the temporary folder and reports every step to the
// notify window with WM_DOWNLOAD_NOTIFY. A failed attempt is retried once per
// run through the relay server; later failures ask the window for the green
// and then the enhanced channel. Within a run, an attempt that was cut keeps
// its bytes and the next one asks for the rest. Each attempt is written to
// the support log.
//
// Threads: GetInstance, SetNotifyWindow, IsBusy, SetProxy and Start are for
// the main window's thread, the one that made the manager (SetNotifyWindow,
// SetProxy and Start abort, naming themselves, on any other); the jobs run
// on the worker, which alone touches the job's state below. A proxy set while a job runs is kept for the next
// job. Destruction (through the process cleanup list) cuts a running
// transfer short, lets the job and a pending one finish and ends the
// worker; the handle pool outlives the manager.
class CDataManager final : public util::i_extra_process {
public:
    static CDataManager& GetInstance();

    void SetNotifyWindow(platform::WindowHandle window);
    bool IsBusy() const;
    // Hands the proxy to the next job that starts (jobs after it keep it),
    // its host replaced by its IPv4 address (empty when the name does not
    // resolve: no proxy is used).
    void SetProxy(const ProxyInfo& proxy);
    // Asks for one job. Requests made while a job runs fold into one more.
    void Start();

    int OnExtractProgress(const std::wstring& archive, int entries) override;

    ~CDataManager() override;

private:
    friend class util::LazySingleton<CDataManager>;
    CDataManager();

    // The job's way to the server: each failure climbs one rung.
    enum class Fallback { Direct, Relay, GreenChannel, EnhancedChannel };
    enum class Attempt { Succeeded, Failed };
    enum class Next { RetryNow, EndJob };

    void WorkerLoop();
    void RunJob();
    bool PrepareDownloadFolder();
    bool DownloadInstaller(std::wstring& error);
    // The installer's address on the server; the time in it is read anew.
    std::wstring InstallerUrl() const;
    // How an attempt at the installer ended: placed, no route delivered the
    // file (the ladder was climbed meanwhile), or a complete answer that is
    // not a verified installer or could not take the installer's place.
    enum class FileResult { Placed, NoRouteDelivered, NotPlaced };
    FileResult DownloadFile(const std::wstring& name, const std::wstring& url, std::wstring& error);
    bool PlaceVerifiedInstaller(const std::wstring& temp_path, const std::wstring& final_path,
                                const std::wstring& name, std::wstring& error);
    Next AdvanceFallback(Attempt attempt);
    // The attempts at the installer within one job, raced; the outcome of
    // the one that carried it (complete or not), or of the last failure.
    util::ResumableDownload::Outcome RaceRoutes(const std::wstring& temp_path, const std::wstring& url,
                                                std::wstring& error);
    void UseRelay();
    void UseProxy(const ProxyInfo& proxy);

    // One more attempt raced in `race` through the job's current route.
    struct RacedAttempt;
    void StartAttempt(util::RouteRace& race, std::vector<RacedAttempt>& attempts, const std::wstring& temp_path,
                      const std::wstring& url);

    platform::LResult SendNotify(platform::WParam code, platform::LParam value);
    platform::LResult SendText(platform::WParam code, const std::wstring& text);
    void PostNotify(platform::WParam code, platform::LParam value);

    // The thread of the window-side calls.
    platform::ThreadChecker window_thread_;
    std::atomic<platform::WindowHandle> notify_window_{};
    JobSignals signals_;
    // Requested once, by the destructor: every transfer from then on ends at
    // once, so the worker never holds the shutdown for a network time-out.
    std::stop_source stop_transfers_;
    std::atomic<bool> busy_{false};
    std::wstring base_folder_;
    // The job's state, the worker's alone.
    std::wstring download_folder_;
    ProxyInfo proxy_;
    util::Route route_ = util::Route::Direct;  // where proxy_ leads, for the log
    // Every address of the relay server's name, raced by the relay
    // attempt when there are several.
    std::vector<platform::StreamAddress> relay_addresses_;
    Fallback fallback_ = Fallback::Direct;
    // What the attempts of this run received: a later attempt (or job)
    // picks up where an earlier one was cut.
    util::ResumableDownload transfer_;
    int jobs_run_ = 0;
    int attempts_in_job_ = 0;
    std::chrono::steady_clock::time_point job_started_;
    std::wstring installer_base_url_;
    // Last member: the worker starts once everything above is in place.
    std::thread worker_;
};
