#pragma once

#include "download/proxy_connect.h"
#include "download/transfer.h"
#include "platform/stream_address.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace util {

// Transfers of the same file over different routes, run side by side in
// one libcurl multi handle. The first one whose answer brings a body byte
// (or that completes with an empty body) claims the file and alone opens
// it; every other one has touched no file. The caller then cancels the
// others: a cancelled transfer's connection closes at once.
//
// Owned and run by one thread (the download worker); wake() alone may be
// called from any thread, while the object lives.
class RouteRace {
public:
    // How one transfer ended.
    struct Result {
        bool complete = false;
        bool cancelled = false;  // ended by cancel(), or refused: another holds the file
        std::wstring error;
        TransferReport report;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point ended;
        // How the proxy name's addresses fared, when it has several.
        std::string proxy_connect;
    };

    enum class Woke { Claimed, Ended, Called, TimeUp };

    RouteRace();
    ~RouteRace();
    RouteRace(const RouteRace&) = delete;
    RouteRace& operator=(const RouteRace&) = delete;

    // Starts a transfer into `path` (util::http_download's options and
    // range); its index. One that cannot start is ended at once. With
    // several `proxy_addresses` (the proxy name's), they are raced first
    // and the transfer goes through the one that connects; when none
    // does, it ends as a transfer that could not connect.
    size_t add(const std::wstring& path, const std::wstring& url, const std::optional<ProxyInfo>& proxy,
               std::stop_token stop, std::optional<ResumePoint> resume,
               const std::vector<platform::StreamAddress>& proxy_addresses = {});

    // Runs the transfers until one claims the file, one ends, wake() is
    // called or `until` has passed; says which came first.
    Woke run_until(std::chrono::steady_clock::time_point until);

    // The transfer that holds the file; none before the first claim.
    std::optional<size_t> winner() const { return winner_; }
    // Lets the next body byte claim the file again (the winner ended
    // without all of it).
    void reopen_claim() { winner_.reset(); }

    // Ends a running transfer now.
    void cancel(size_t index);
    // Transfers that ended since the last call, in the order they ended.
    std::vector<size_t> take_ended();

    bool running(size_t index) const { return entries_[index].running; }
    size_t running_count() const;
    const Result& result(size_t index) const { return entries_[index].result; }
    // Whether the transfer's file picked up an earlier one's part.
    const std::optional<ResumePoint>& resume(size_t index) const { return entries_[index].transfer->resume(); }

    // Any thread: makes a waiting run_until() return soon.
    void wake();

private:
    struct Entry {
        std::unique_ptr<Transfer> transfer;
        // While set and not won, the transfer waits outside libcurl.
        std::unique_ptr<ProxyConnect> proxy_connect;
        bool in_multi = false;
        bool running = false;
        Result result;
    };

    void end(size_t index, CURLcode code, bool cancelled);
    void collect_finished();
    bool enter_multi(size_t index);
    void advance_proxy_connects();
    std::vector<curl_waitfd> proxy_connect_waits(std::chrono::steady_clock::time_point& until) const;

    CURLM* multi_;
    std::vector<Entry> entries_;
    std::optional<size_t> winner_;
    bool claimed_now_ = false;
    std::vector<size_t> ended_;
    std::atomic<bool> woken_{false};
};

} // namespace util
