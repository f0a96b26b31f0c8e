#pragma once

#include "platform/unique_fd.h"
#include "relays/core/relay_service.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>

// A RelayService on a thread of its own, so the program's main thread stays
// free for its quit message.
namespace relays::programs {

class ServiceThread {
public:
    // Starts the thread, which listens with `config`; returns once the
    // endpoint listens (port() known), or empty with `error` set.
    static std::unique_ptr<ServiceThread> start(const ServiceConfig& config, std::string& error);

    // Stops the service and joins the thread.
    ~ServiceThread();
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    uint16_t port() const { return port_; }

    // Readable once the service has stopped by itself (its loop failed).
    int ended_fd() const { return ended_.get(); }

    // Tells the service to close every connection and return; waits for it.
    // The loop's error, if it failed.
    std::optional<std::string> stop();

private:
    ServiceThread() = default;

    platform::UniqueFd stop_;   // eventfd: written to stop the service
    platform::UniqueFd ended_;  // eventfd: written by the thread as it ends
    uint16_t port_ = 0;
    std::string run_error_;
    bool run_failed_ = false;
    std::thread thread_;
};

} // namespace relays::programs
