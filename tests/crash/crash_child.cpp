/*
 * Starts a program as a child, gathers its output until it ends or the time runs out, and reports
 * how it finished. Standard output is read line by line through a pipe, while standard error goes
 * to a file that is read once the child has been waited for. One deadline covers both reading and
 * waiting.
 */
#include "crash_child.h"

#include "temp_dir.h"

#include <semaphore.h>
#include <sys/mman.h>
#include <sys/wait.h>

namespace crashtest {
namespace {

// Removes faketime's semaphore and shared memory of process `pid` once
// that process is gone (declared before the child so that it goes after).
class FaketimeObjects {
public:
    ~FaketimeObjects()
    {
        // Without a started child there is no process id, and so no object names to build.
        if (pid_ <= 0)
            return;
        ::sem_unlink(("/faketime_sem_" + std::to_string(pid_)).c_str());
        ::shm_unlink(("/faketime_shm_" + std::to_string(pid_)).c_str());
    }
    void of(pid_t pid) { pid_ = pid; }

private:
    pid_t pid_ = -1;
};

} // namespace

bool CrashRun::ended_by(int signal) const
{
    // An empty status means that the child did not end in time, and a normal exit is not a signal
    // either; both give false.
    return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

std::vector<std::string> crash_child_environment()
{
    return {
        "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
        "detect_leaks=0:verify_asan_link_order=0",
        "UBSAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0",
    };
}

CrashRun run_crashing(const std::vector<std::string>& argv, std::vector<std::string> env, std::chrono::seconds limit)
{
    CrashRun run;
    testsupport::TempDir folder;
    testsupport::ChildProcess::Options options;
    options.capture_stdout = true;
    // With standard error in a file, only one pipe has to be drained, and the child cannot block
    // on a second one that is full.
    options.stderr_path = folder.file("stderr");
    options.env_overrides = crash_child_environment();
    options.env_overrides.insert(options.env_overrides.end(), env.begin(), env.end());
    FaketimeObjects faketime_objects;
    std::optional<testsupport::ChildProcess> child = testsupport::ChildProcess::start(argv, options);
    if (!child)
        return run;
    run.started = true;
    run.pid = child->pid();
    // The id is handed over before anything is read, so the clean-up covers every way out from
    // here on.
    faketime_objects.of(run.pid);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // The remaining time is worked out anew for each line, so a child that keeps writing
        // cannot stretch the total beyond the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::optional<std::string> line = child->read_line(left);
        if (!line)
            break;
        run.lines.push_back(*line);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After a slow read the rest may be zero or negative; at least 100 ms are given so that a
    // child that is just ending can still be collected.
    run.status = child->wait(std::max(left, std::chrono::milliseconds(100)));
    // This must follow the wait, when the child has finished writing, and precede the return,
    // which destroys the temporary folder.
    run.errors = testsupport::read_file(options.stderr_path);
    return run;
}

} // namespace crashtest
