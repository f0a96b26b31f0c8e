/*
 * Runs several RelayService loops side by side on one port and controls them from the owner's
 * thread. listen() binds every service and gives each a stop pipe, start() puts each on its own
 * thread, and stop(), wait() or the destructor brings them down. Control goes to a loop through
 * its pipe: a byte asks it to drain, and closing the write end finishes it at once. News comes
 * back through an atomic count and a shared eventfd, while failure texts are read only after the
 * thread is joined.
 */
#include "relays/core/relay_workers.h"

#include "relays/core/service_limits.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace relays {

struct RelayWorkers::State {
    struct Worker {
        std::optional<RelayService> service;
        platform::UniqueFd stop_read;
        platform::UniqueFd stop_write;  // a byte: drain; closed: end at once
        std::thread thread;
        // Needs no lock: wait() reads this and `failed` only after join_all(), and the join makes
        // the thread's writes visible.
        std::string error;  // written by the loop's thread before it ends
        bool failed = false;
    };

    // Held by pointer so that a Worker keeps its address while the vector grows; start() hands
    // each thread a reference to its own.
    std::vector<std::unique_ptr<Worker>> workers;
    platform::UniqueFd ended{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::atomic<size_t> running{0};
    std::function<void(std::string_view)> log;  // serialized, see listen()
    unsigned stops = 0;
    bool started = false;

    void run_worker(Worker& worker, size_t index)
    {
        int stop_fds[] = {worker.stop_read.get()};
        std::string error;
        if (!worker.service->run(stop_fds, error)) {
            worker.failed = true;
            worker.error = "loop " + std::to_string(index + 1) + " of " + std::to_string(workers.size()) +
                           " failed: " + error;
            if (log)
                log(worker.error + "; its connections were closed, the other loops go on");
        }
        // The count drops before the eventfd is written, so an owner woken by ended_fd() already
        // sees the lower running().
        running.fetch_sub(1);
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(ended.get(), &one, sizeof one);
    }

    // Closing the write end hangs up the loop's stop descriptor, which ends a drain in progress
    // too. The threads may still be running on return, so callers that need them gone follow with
    // join_all().
    void end_all()
    {
        for (auto& worker : workers)
            worker->stop_write.reset();
    }

    void join_all()
    {
        for (auto& worker : workers) {
            if (worker->thread.joinable())
                worker->thread.join();
        }
    }
};

std::optional<RelayWorkers> RelayWorkers::listen(ServiceConfig config, size_t count, std::string& error)
{
    if (count == 0)
        count = 1;
    auto state = std::make_unique<State>();
    if (!state->ended) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (config.log) {
        // One line at a time from all loops, in the order they come.
        auto mutex = std::make_shared<std::mutex>();
        // Every copy of this function shares one mutex, so lines from different loops cannot
        // interleave. The mutex is not recursive: a log callback that logs through this function
        // again would deadlock.
        config.log = [mutex, log = std::move(config.log)](std::string_view line) {
            std::lock_guard<std::mutex> lock(*mutex);
            log(line);
        };
        state->log = config.log;
    }
    config.share_port = count > 1;
    // Made once, outside the loop, so that all services count against the same limits instead of
    // each allowing the full number.
    auto limits = std::make_shared<ServiceLimits>(config);
    for (size_t i = 0; i < count; ++i) {
        auto worker = std::make_unique<State::Worker>();
        if (count > 1)
            config.loop_name = "loop " + std::to_string(i + 1) + " of " + std::to_string(count) + ": ";
        worker->service = RelayService::listen(config, error, limits);
        if (!worker->service)
            return std::nullopt;
        // Port 0 picked one port; the other loops listen on it too.
        config.listen_port = worker->service->port();
        if (config.tls_listener)
            config.tls_listener->port = worker->service->tls_port();
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
            error = std::string("pipe: ") + std::strerror(errno);
            return std::nullopt;
        }
        worker->stop_read.reset(ends[0]);
        worker->stop_write.reset(ends[1]);
        state->workers.push_back(std::move(worker));
    }
    return RelayWorkers(std::move(state));
}

RelayWorkers::RelayWorkers(std::unique_ptr<State> state) : state_(std::move(state)) {}
RelayWorkers::RelayWorkers(RelayWorkers&&) noexcept = default;
RelayWorkers& RelayWorkers::operator=(RelayWorkers&&) noexcept = default;

RelayWorkers::~RelayWorkers()
{
    // A moved-from object has no state and nothing to join.
    if (!state_)
        return;
    state_->end_all();
    state_->join_all();
}

uint16_t RelayWorkers::port() const
{
    return state_->workers.front()->service->port();
}

uint16_t RelayWorkers::tls_port() const
{
    return state_->workers.front()->service->tls_port();
}

size_t RelayWorkers::size() const
{
    return state_->workers.size();
}

bool RelayWorkers::start(std::string& error)
{
    if (state_->started) {
        error = "the loops were started already";
        return false;
    }
    // Set before any thread exists, so a failed start also uses up the one attempt; its stop pipes
    // are closed by then.
    state_->started = true;
    for (size_t i = 0; i < state_->workers.size(); ++i) {
        State::Worker& worker = *state_->workers[i];
        // Counted before the thread exists: a loop that ends at once would otherwise take the
        // unsigned count below zero. The catch block takes it back when no thread was made.
        state_->running.fetch_add(1);
        try {
            worker.thread = std::thread([state = state_.get(), &worker, i] { state->run_worker(worker, i); });
            // Told apart in top -H and /proc/PID/task/*/comm (at most 15
            // bytes), named before start() returns.
            std::string name = "relay loop " + std::to_string(i + 1);
            ::pthread_setname_np(worker.thread.native_handle(), name.substr(0, 15).c_str());
        } catch (const std::system_error& failure) {
            state_->running.fetch_sub(1);
            error = std::string("cannot start a loop's thread: ") + failure.what();
            state_->end_all();
            state_->join_all();
            return false;
        }
    }
    return true;
}

void RelayWorkers::stop()
{
    if (++state_->stops > 1) {
        state_->end_all();
        return;
    }
    for (auto& worker : state_->workers) {
        // Empty for a loop already ended through end_worker().
        if (!worker->stop_write)
            continue;
        char byte = 1;
        [[maybe_unused]] ssize_t written = ::write(worker->stop_write.get(), &byte, 1);
    }
}

void RelayWorkers::end_worker(size_t index)
{
    if (index < state_->workers.size())
        state_->workers[index]->stop_write.reset();
}

int RelayWorkers::ended_fd() const
{
    return state_->ended.get();
}

size_t RelayWorkers::running() const
{
    return state_->running.load();
}

bool RelayWorkers::wait(std::string& error)
{
    // Blocks until the loops end but does not ask them to; without a prior stop() it waits as long
    // as they serve. Before start() there is nothing to join and it returns true.
    state_->join_all();
    bool ok = true;
    for (auto& worker : state_->workers) {
        if (!worker->failed)
            continue;
        // Appends to what the caller passed in. With loops 1 and 3 of 4 failed, the texts are
        // joined as "loop 1 of 4 failed: ...; loop 3 of 4 failed: ...".
        error += (ok ? "" : "; ") + worker->error;
        ok = false;
    }
    return ok;
}

std::vector<uint64_t> RelayWorkers::accepted() const
{
    std::vector<uint64_t> counts;
    for (const auto& worker : state_->workers)
        counts.push_back(worker->service->accepted());
    return counts;
}

size_t available_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors in the affinity mask, not those in the machine: pinned to 2 of 8, this
    // gives 2. If the call fails, hardware_concurrency() is used, which may itself return 0, hence
    // the floor of 1.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<size_t>(CPU_COUNT(&set));
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

} // namespace relays
