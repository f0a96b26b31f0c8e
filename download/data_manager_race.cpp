// The download job's routes raced: when the route in use has brought no
// answer after a short delay, the next rung of the ladder starts beside it
// (the relay server at once, a channel through the window, which hands its
// endpoint to the running job); the first route whose answer brings a byte
// carries the download, and the others are cancelled there and then.
#include "download/data_manager.h"

#include "download/attempt_line.h"
#include "download/download_notify.h"
#include "download/route_race.h"
#include "util/support_log.h"
#include "util/tool_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a route may stay silent before the next rung starts beside it.
// The relay is only one more connection; a channel is a program started,
// so it waits longer; the enhanced channel stops the green one, which
// gets a little longer still.
constexpr Clock::duration kRelayAfter = 500ms;
constexpr Clock::duration kGreenAfter = 1000ms;
constexpr Clock::duration kEnhancedAfter = 1500ms;
// How long a job whose routes all ended waits for a channel it asked for
// in the meantime: the window gives a channel as long to come up.
constexpr Clock::duration kChannelStartWait = 5000ms;

std::string seconds_text(Clock::duration duration)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(duration).count());
    return text;
}

bool is_channel(util::Route route)
{
    return route == util::Route::GreenChannel || route == util::Route::EnhancedChannel;
}

// Clears the worker's waker however the race ends.
class WakerScope {
public:
    WakerScope(JobSignals& signals, util::RouteRace& race) : signals_(signals)
    {
        signals_.set_waker([&race] { race.wake(); });
    }
    ~WakerScope() { signals_.set_waker({}); }
    WakerScope(const WakerScope&) = delete;
    WakerScope& operator=(const WakerScope&) = delete;

private:
    JobSignals& signals_;
};

} // namespace

struct CDataManager::RacedAttempt {
    int number;          // within the job, as the support log counts them
    std::string route;   // the log's words for it
};

void CDataManager::StartAttempt(util::RouteRace& race, std::vector<RacedAttempt>& attempts,
                                const std::wstring& temp_path, const std::wstring& url)
{
    std::optional<ProxyInfo> proxy;
    if (proxy_.enabled)
        proxy = proxy_;
    attempts.push_back({++attempts_in_job_, util::route_text(route_, proxy, util::tool_settings())});
    SendText(NOTIFY_FILE_BEGIN, L"QXSW_INST.exe");
    race.add(temp_path, url, proxy, stop_transfers_.get_token(), transfer_.point_for(temp_path),
             route_ == util::Route::RelayServer && proxy ? relay_addresses_ : std::vector<platform::StreamAddress>{});
}

util::ResumableDownload::Outcome CDataManager::RaceRoutes(const std::wstring& temp_path, const std::wstring& url,
                                                          std::wstring& error)
{
    util::RouteRace race;
    WakerScope waker(signals_, race);
    std::stop_callback wake_on_stop(stop_transfers_.get_token(), [&race] { race.wake(); });
    std::vector<RacedAttempt> attempts;
    util::ResumableDownload::Outcome carried;
    constexpr size_t kNobody = SIZE_MAX;
    size_t announced = kNobody;  // the carrier the log has named

    // When the newest attempt, and the newest channel attempt, started; and
    // when a channel was asked for that has not joined yet.
    Clock::time_point last_start = Clock::now();
    Clock::time_point channel_started{};
    bool channel_attempted = false;
    Clock::time_point channel_asked{};
    bool channel_pending = false;
    const auto start = [&](const std::wstring& address) {
        StartAttempt(race, attempts, temp_path, address);
        last_start = Clock::now();
        if (is_channel(route_)) {
            channel_started = last_start;
            channel_attempted = true;
            channel_pending = false;
        }
    };
    // The enhanced channel is due once the green one (or, without it in
    // this job, the route in use) had its time.
    const auto enhanced_from = [&] { return channel_attempted ? channel_started : last_start; };
    start(url);

    for (;;) {
        Clock::time_point until = Clock::time_point::max();
        if (!race.winner()) {
            if (fallback_ == Fallback::Direct)
                until = last_start + kRelayAfter;
            else if (fallback_ == Fallback::Relay)
                until = last_start + kGreenAfter;
            else if (fallback_ == Fallback::GreenChannel && !channel_pending)
                until = enhanced_from() + kEnhancedAfter;
            if (race.running_count() == 0 && channel_pending)
                until = std::min(until, channel_asked + kChannelStartWait);
        }
        race.run_until(until);

        // A route brought the first byte: it carries the download, the
        // others are cancelled before anything else happens.
        if (race.winner() && *race.winner() != announced) {
            const size_t winner = *race.winner();
            announced = winner;
            util::support_line("job " + std::to_string(jobs_run_) + " attempt " +
                               std::to_string(attempts[winner].number) + " via " + attempts[winner].route +
                               " carries the download: first byte " + seconds_text(Clock::now() - job_started_) +
                               " after the job started");
            for (size_t index = 0; index < attempts.size(); ++index)
                if (index != winner)
                    race.cancel(index);
        }

        // What ended: the log has each attempt, the job keeps what the
        // carrying one left in the file.
        // The cancelled ones first: the log names them before the
        // carrier's end, even when it ended in the same moment.
        bool delivered = false;
        std::vector<size_t> ended = race.take_ended();
        std::stable_partition(ended.begin(), ended.end(),
                              [&race](size_t index) { return race.result(index).cancelled; });
        for (size_t index : ended) {
            const util::RouteRace::Result& result = race.result(index);
            util::ResumableDownload::Outcome outcome;
            outcome.complete = result.complete;
            outcome.cancelled = result.cancelled;
            if (race.resume(index))
                outcome.resumed_from = race.resume(index)->offset;
            outcome.started_over = result.report.start_over;
            outcome.bytes_received = result.report.bytes_received;
            outcome.http_status = result.report.http_status;
            outcome.result = result.report.result;
            outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(result.ended - result.started);
            if (!result.proxy_connect.empty())
                util::support_line("job " + std::to_string(jobs_run_) + " attempt " +
                                   std::to_string(attempts[index].number) + " via " + attempts[index].route + ": " +
                                   result.proxy_connect);
            util::support_line(util::attempt_line(jobs_run_, attempts[index].number, attempts[index].route, outcome,
                                                  result.error));
            if (outcome.cancelled || delivered)
                continue;
            error = result.error;
            carried = outcome;
            const bool carrier = race.winner() == index;
            if (carrier && outcome.complete) {
                transfer_.keep(temp_path, std::nullopt);
                delivered = true;
                continue;
            }
            if (carrier) {
                transfer_.keep(temp_path, result.report.next);
                race.reopen_claim();
                announced = kNobody;
            }
            // An answer that could not continue the part: the same route
            // starts from zero at once.
            if (outcome.started_over && !stop_transfers_.stop_requested()) {
                transfer_.forget();
                start(InstallerUrl());
            }
        }
        if (delivered || stop_transfers_.stop_requested())
            return carried;

        // A channel the window brought up joins the race; once a route
        // carries the download it is only kept for the next job.
        const std::optional<ProxyInfo> offered = signals_.take_start_if([](const ProxyInfo& proxy) {
            return is_channel(util::route_of_handed_proxy(proxy, util::tool_settings()));
        });
        if (offered) {
            proxy_ = *offered;
            route_ = util::route_of_handed_proxy(proxy_, util::tool_settings());
            if (race.winner()) {
                channel_pending = false;
                util::support_line("a channel came up after another route carried the download: kept for later");
            } else {
                start(InstallerUrl());
            }
            continue;
        }
        if (race.winner())
            continue;

        // Nobody carries the download yet: climb when the newest rung had
        // its time, or when every route has ended.
        const bool all_ended = race.running_count() == 0;
        const Clock::time_point now = Clock::now();
        const bool relay_due = fallback_ == Fallback::Direct && (all_ended || now >= last_start + kRelayAfter);
        const bool green_due = fallback_ == Fallback::Relay && (all_ended || now >= last_start + kGreenAfter);
        const bool enhanced_due = fallback_ == Fallback::GreenChannel && !channel_pending &&
                                  (all_ended || now >= enhanced_from() + kEnhancedAfter);
        if (relay_due || green_due || enhanced_due) {
            if (!all_ended)
                util::support_line("no answer " + seconds_text(now - (enhanced_due ? enhanced_from() : last_start)) +
                                   " after the last attempt started: the next route starts beside it");
            AdvanceFallback(Attempt::Failed);
            if (relay_due) {
                start(InstallerUrl());
                continue;
            }
            // A channel asked for when every route had failed is for the
            // next job, as the window starts one through it.
            if (all_ended)
                return carried;
            channel_asked = now;
            channel_pending = true;
            continue;
        }
        // Every route ended: the job ends, unless a channel asked for in
        // the meantime may still come up.
        if (all_ended && (!channel_pending || now >= channel_asked + kChannelStartWait))
            return carried;
    }
}
