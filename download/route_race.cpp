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
                      std::stop_token stop, std::optional<ResumePoint> resume,
                      const std::vector<platform::StreamAddress>& proxy_addresses)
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
    added.running = true;
    if (proxy && proxy_addresses.size() > 1) {
        added.proxy_connect = std::make_unique<ProxyConnect>(proxy_addresses);
        advance_proxy_connects();
        return index;
    }
    enter_multi(index);
    return index;
}

bool RouteRace::enter_multi(size_t index)
{
    Entry& entry = entries_[index];
    if (!multi_ || curl_multi_add_handle(multi_, entry.transfer->handle()) != CURLM_OK) {
        end(index, CURLE_OUT_OF_MEMORY, false);
        return false;
    }
    entry.in_multi = true;
    return true;
}

void RouteRace::advance_proxy_connects()
{
    const auto now = std::chrono::steady_clock::now();
    for (size_t index = 0; index < entries_.size(); ++index) {
        Entry& entry = entries_[index];
        if (!entry.running || entry.in_multi || !entry.proxy_connect)
            continue;
        platform::StaggeredConnect& race = entry.proxy_connect->race();
        race.advance(now);
        if (race.won()) {
            entry.result.proxy_connect = entry.proxy_connect->outcome_text();
            entry.proxy_connect->hand_to(entry.transfer->handle());
            enter_multi(index);
        } else if (race.lost()) {
            entry.result.proxy_connect = entry.proxy_connect->outcome_text();
            end(index, CURLE_COULDNT_CONNECT, false);
        }
    }
}

std::vector<curl_waitfd> RouteRace::proxy_connect_waits(std::chrono::steady_clock::time_point& until) const
{
    std::vector<curl_waitfd> waits;
    for (const Entry& entry : entries_) {
        if (!entry.running || entry.in_multi || !entry.proxy_connect)
            continue;
        const platform::StaggeredConnect& race = entry.proxy_connect->race();
        for (int socket : race.waiting_sockets())
            waits.push_back({socket, CURL_WAIT_POLLOUT, 0});
        if (const auto deadline = race.next_deadline())
            until = std::min(until, *deadline);
    }
    return waits;
}

void RouteRace::end(size_t index, CURLcode code, bool cancelled)
{
    Entry& entry = entries_[index];
    if (entry.in_multi)
        curl_multi_remove_handle(multi_, entry.transfer->handle());
    entry.in_multi = false;
    if (entry.proxy_connect)
        ProxyConnect::clear(entry.transfer->handle());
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
            advance_proxy_connects();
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
        auto poll_until = until;
        std::vector<curl_waitfd> waits = proxy_connect_waits(poll_until);
        const auto wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(poll_until - now) +
                                         std::chrono::milliseconds(1),
                                     std::chrono::milliseconds(0), kLongestPoll);
        curl_multi_poll(multi_, waits.data(), static_cast<unsigned>(waits.size()), static_cast<int>(wait.count()),
                        nullptr);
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
