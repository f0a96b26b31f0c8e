#include "download/route_race.h"

#include <algorithm>

namespace util {
namespace {

// libcurl's wait between looks at a transfer that shows no activity; the
// transfers' own time-outs are libcurl's.
constexpr std::chrono::milliseconds kLongestPoll{1000};

} // namespace

RouteRace::RouteRace() : multi_(curl_multi_init()) {}

RouteRace::~RouteRace()
{
    for (size_t index = 0; index < entries_.size(); ++index)
        if (entries_[index].running)
            cancel(index);
    if (multi_)
        curl_multi_cleanup(multi_);
}

size_t RouteRace::add(const std::wstring& path, const std::wstring& url, const std::optional<ProxyInfo>& proxy,
                      std::stop_token stop, std::optional<ResumePoint> resume)
{
    const size_t index = entries_.size();
    Entry entry;
    entry.result.started = std::chrono::steady_clock::now();
    entry.transfer = std::make_unique<Transfer>(path, url, proxy, std::move(stop), std::move(resume), [this, index] {
        if (!winner_) {
            winner_ = index;
            claimed_now_ = true;
        }
        return *winner_ == index;
    });
    entries_.push_back(std::move(entry));
    Entry& added = entries_.back();
    if (!added.transfer->prepare(added.result.error, added.result.report)) {
        added.result.ended = std::chrono::steady_clock::now();
        ended_.push_back(index);
        return index;
    }
    curl_easy_setopt(added.transfer->handle(), CURLOPT_PRIVATE, reinterpret_cast<void*>(index));
    if (!multi_ || curl_multi_add_handle(multi_, added.transfer->handle()) != CURLM_OK) {
        added.result.complete = added.transfer->finish(CURLE_OUT_OF_MEMORY, added.result.error, added.result.report);
        added.result.ended = std::chrono::steady_clock::now();
        ended_.push_back(index);
        return index;
    }
    added.running = true;
    return index;
}

void RouteRace::end(size_t index, CURLcode code, bool cancelled)
{
    Entry& entry = entries_[index];
    curl_multi_remove_handle(multi_, entry.transfer->handle());
    entry.running = false;
    entry.result.complete = entry.transfer->finish(code, entry.result.error, entry.result.report);
    // A transfer refused the file because another held it was cancelled
    // as much as one ended by cancel().
    entry.result.cancelled = cancelled || (!entry.result.complete && winner_ && *winner_ != index);
    entry.result.ended = std::chrono::steady_clock::now();
    ended_.push_back(index);
}

void RouteRace::cancel(size_t index)
{
    if (entries_[index].running)
        end(index, CURLE_ABORTED_BY_CALLBACK, true);
}

void RouteRace::collect_finished()
{
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        void* index = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &index);
        end(reinterpret_cast<size_t>(index), message->data.result, false);
    }
}

RouteRace::Woke RouteRace::run_until(std::chrono::steady_clock::time_point until)
{
    for (;;) {
        if (running_count() > 0) {
            int still_running = 0;
            curl_multi_perform(multi_, &still_running);
            collect_finished();
        }
        if (std::exchange(claimed_now_, false))
            return Woke::Claimed;
        if (!ended_.empty())
            return Woke::Ended;
        if (woken_.exchange(false))
            return Woke::Called;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return Woke::TimeUp;
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                                       std::chrono::milliseconds(1),
                                   kLongestPoll);
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
}

std::vector<size_t> RouteRace::take_ended()
{
    return std::exchange(ended_, {});
}

size_t RouteRace::running_count() const
{
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return entry.running; }));
}

void RouteRace::wake()
{
    woken_.store(true);
    if (multi_)
        curl_multi_wakeup(multi_);
}

} // namespace util
