#pragma once

#include "socks5_client_bytes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace relaybench {

struct LoadPlan {
    Socks5Proxy relay;
    uint16_t target_port = 0;  // the slow pattern source behind the relay
    size_t connections = 0;
    size_t in_flight = 256;                          // handshakes under way at once
    std::chrono::seconds connect_time{60};           // for all of them to be established
    std::chrono::seconds hold{20};                   // then how long all are held
    std::chrono::milliseconds silence_limit{5000};   // a held connection quiet this long failed
};

struct LoadResult {
    size_t established = 0;  // connections whose handshake completed
    size_t held = 0;         // established and without a fault to the end of the hold
    size_t faults = 0;       // connections that failed, whatever the stage
    std::map<std::string, size_t> faults_by_kind;
    std::string stopped_opening;  // why no more connections could be opened, if so
    double connect_seconds = 0;   // until the last one was established
    double hold_seconds = 0;
    uint64_t bytes = 0;           // pattern bytes received and checked
};

// Opens `connections` SOCKS5 connections with the login through the relay
// to the target and holds them, all from one epoll thread: each must be
// established, keep receiving the test pattern in order and see no error
// for the whole hold. Ends by itself after connect_time + hold at most.
class RelayLoadClients {
public:
    static std::unique_ptr<RelayLoadClients> start(const LoadPlan& plan);
    // Waits for the thread (which ends by itself on time).
    ~RelayLoadClients();

    // The connections established so far.
    size_t established() const { return established_.load(); }
    // True once every connection was established or failed, or the
    // connect time is over: the hold has begun.
    bool holding() const { return holding_.load(); }
    // Waits for the end of the hold and tells how it went.
    LoadResult finish();

private:
    explicit RelayLoadClients(const LoadPlan& plan) : plan_(plan) {}
    void run();

    LoadPlan plan_;
    LoadResult result_;
    std::atomic<size_t> established_{0};
    std::atomic<bool> holding_{false};
    std::thread thread_;
};

} // namespace relaybench
