// A process that ends as the tool does while a download is in flight. It
// starts a job (the settings come from the environment its test gives it),
// prints "started", waits for SIGUSR1 (sent once the server holds the
// request), then runs the cleanup list and cleans libcurl up. With the
// argument "pending" a second start is waiting when the shutdown begins.
// Exits 0 once it got through; a hang or a sanitizer report shows the fault.
#include "download/data_manager.h"
#include "util/cleanup.h"

#include <cstdio>
#include <csignal>
#include <cstring>
#include <curl/curl.h>
#include <pthread.h>

int main(int argc, char** argv)
{
    const bool pending_start = argc > 1 && std::strcmp(argv[1], "pending") == 0;

    // Blocked before any thread starts, so every thread inherits the mask
    // and sigwait below is the only taker.
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &go, nullptr);

    curl_global_init(CURL_GLOBAL_ALL);
    CDataManager::GetInstance().Start();
    std::puts("started");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&go, &signal);
    if (pending_start)
        CDataManager::GetInstance().Start();

    util::run_cleanups();
    curl_global_cleanup();
    std::puts("ended");
    return 0;
}
