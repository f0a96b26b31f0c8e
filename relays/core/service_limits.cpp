/*
 * Sets up a service's shared limits from its configuration and guards the refusal log's limiter,
 * which several event loop threads may ask at once.
 */
#include "relays/core/service_limits.h"

#include "relays/core/relay_service.h"

namespace relays {

ServiceLimits::ServiceLimits(const ServiceConfig& config)
    : address_limits_(config.max_connections_per_address), login_backoff_(config.login_backoff),
      refusal_log_(config.refusal_log_period)
{
}

std::optional<uint64_t> ServiceLimits::admit_refusal_log(const std::string& address)
{
    // Locked before the clock is read, so the limiter sees times that never run backwards.
    std::lock_guard<std::mutex> lock(refusal_log_mutex_);
    return refusal_log_.admit(address, std::chrono::steady_clock::now());
}

} // namespace relays
