/*
 * Runs a relay service on a background thread so a test can talk to it over real sockets.
 * Listening happens in the constructor, on the caller's thread, so the ports or the error are
 * known once it returns. Writing to an eventfd is what makes the service's run loop return, and
 * the log and error text are shared between the threads under one mutex.
 */
#pragma once

#include "relays/core/relay_service.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A RelayService listening on 127.0.0.1 and run on a thread of its own
// until the runner goes away; its log lines are kept for the test.
class ServiceRunner {
public:
    explicit ServiceRunner(relays::ServiceConfig config)
    {
        config.log = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            log_.emplace_back(line);
        };
        std::string error;
        service_ = relays::RelayService::listen(config, error);
        if (!service_) {
            error_ = error;
            return;
        }
        // Copied so that the ports can still be asked for after stop() has destroyed the service.
        port_ = service_->port();
        tls_port_ = service_->tls_port();
        thread_ = std::thread([this] {
            int fds[] = {stop_.get()};
            std::string run_error;
            if (!service_->run(fds, run_error)) {
                std::lock_guard lock(mutex_);
                error_ = run_error;
            }
        });
    }

    ~ServiceRunner() { stop(); }

    void stop()
    {
        // Makes a second stop, or one after a failed listen, do nothing.
        if (!thread_.joinable())
            return;
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof one);
        // The thread uses service_ until it ends, so the join must come before the reset.
        thread_.join();
        service_.reset();
    }

    // True until stop() joins the thread, even if run() has already returned.
    bool running() const { return thread_.joinable(); }
    uint16_t port() const { return port_; }
    uint16_t tls_port() const { return tls_port_; }
    std::string error()
    {
        std::lock_guard lock(mutex_);
        return error_;
    }

    // Every log line so far, one after another.
    std::string log()
    {
        std::lock_guard lock(mutex_);
        std::string all;
        for (const std::string& line : log_)
            all += line + "\n";
        return all;
    }

private:
    platform::UniqueFd stop_{::eventfd(0, EFD_CLOEXEC)};
    std::optional<relays::RelayService> service_;
    std::thread thread_;
    uint16_t port_ = 0;
    uint16_t tls_port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::string error_;
};

} // namespace testsupport
