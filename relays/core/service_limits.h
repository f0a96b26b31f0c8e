#pragma once

#include "relays/core/address_limits.h"
#include "relays/core/login_backoff.h"
#include "relays/core/refusal_log.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace relays {

struct ServiceConfig;

// The counts a service's limits are kept against, one set for every event
// loop of the service: connections open in all, those open from each
// address, each address's wrong logins, the refusals logged, and the
// connection numbers the log names. Thread-safe: the loops that share it
// call it from their own threads; nothing in it calls out.
class ServiceLimits {
public:
    explicit ServiceLimits(const ServiceConfig& config);

    // Counts one more connection open; returns how many were open before.
    size_t open_connection() { return open_.fetch_add(1, std::memory_order_relaxed); }
    void close_connection() { open_.fetch_sub(1, std::memory_order_relaxed); }

    // A number no other connection of the service has (the log's "#N").
    uint64_t next_connection_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

    AddressLimits& address_limits() { return address_limits_; }
    LoginBackoff& login_backoff() { return login_backoff_; }

    // Whether a refusal of a client from `address` is logged now, and how
    // many refusals were left out since the last one logged (see
    // RefusalLogLimiter).
    std::optional<uint64_t> admit_refusal_log(const std::string& address);

private:
    std::atomic<size_t> open_{0};
    std::atomic<uint64_t> next_id_{1};
    AddressLimits address_limits_;
    LoginBackoff login_backoff_;
    std::mutex refusal_log_mutex_;
    RefusalLogLimiter refusal_log_;
};

} // namespace relays
