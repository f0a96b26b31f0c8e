/*
 * Runs a RelayService on its own thread and ties it to the owner through two eventfds and a
 * promise. start() blocks until the thread reports its port or a failed listen. Later stop_
 * carries the request to end into the service's loop, and ended_ shows the outside that the thread
 * is finishing.
 */
#include "relays/programs_common/service_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace relays::programs {
namespace {

void signal_event(int fd)
{
    uint64_t one = 1;
    // A full counter still reads as signalled; nothing to do on failure.
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

} // namespace

std::unique_ptr<ServiceThread> ServiceThread::start(const ServiceConfig& config, std::string& error)
{
    std::unique_ptr<ServiceThread> service(new ServiceThread);
    service->stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    service->ended_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!service->stop_ || !service->ended_) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    std::promise<std::optional<uint16_t>> listening;
    std::future<std::optional<uint16_t>> port = listening.get_future();
    std::string listen_error;
    ServiceThread* self = service.get();
    // The service is created, run and destroyed on this one thread.
    self->thread_ = std::thread([self, config, &listening, &listen_error] {
        std::optional<RelayService> relay = RelayService::listen(config, listen_error);
        if (!relay) {
            // listen_error is filled before this call, so start() can read it once the future is
            // ready.
            listening.set_value(std::nullopt);
            signal_event(self->ended_.get());
            return;
        }
        listening.set_value(relay->port());
        const int stop_fds[] = {self->stop_.get()};
        self->run_failed_ = !relay->run(stop_fds, self->run_error_);
        // Destroyed before ended_ is signalled, so whoever sees the event finds the service
        // already gone.
        relay.reset();
        signal_event(self->ended_.get());
    });
    std::optional<uint16_t> listening_port = port.get();
    if (!listening_port) {
        self->thread_.join();
        error = "the endpoint cannot listen: " + listen_error;
        return nullptr;
    }
    self->port_ = *listening_port;
    return service;
}

std::optional<std::string> ServiceThread::stop()
{
    if (thread_.joinable()) {
        signal_event(stop_.get());
        thread_.join();
    }
    // run_failed_ and run_error_ are written by the thread and read here after the join, which is
    // why they need no lock. A second call skips the join and gives the same result.
    return run_failed_ ? std::optional<std::string>(run_error_) : std::nullopt;
}

ServiceThread::~ServiceThread()
{
    stop();
}

} // namespace relays::programs
