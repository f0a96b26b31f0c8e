// A program that installs the fatal-fault handler and then faults as its
// argument says. The handler's function writes "handled <signal> <has
// details> <has context>" to standard output each time it runs, then does
// what the mode asks of it; the test reads the lines and the exit status.
#include "platform/crash_signals.h"
#include "probe_faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <time.h>
#include <unistd.h>

namespace {

enum class InHandling { nothing, fault, abort, hang, linger };
InHandling g_in_handling = InHandling::nothing;

void write_text(const char* text)
{
    ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

void on_fault(const platform::FatalFault& fault)
{
    // Signal numbers of the fatal signals have one or two digits.
    const int signal = fault.signal_number;
    char line[] = "handled __ _ _\n";
    line[8] = signal >= 10 ? static_cast<char>('0' + signal / 10) : ' ';
    line[9] = static_cast<char>('0' + signal % 10);
    line[11] = fault.signal_info ? '1' : '0';
    line[13] = fault.context ? '1' : '0';
    write_text(line);
    switch (g_in_handling) {
    case InHandling::nothing:
        break;
    case InHandling::fault:
        crashtest::write_through_null();
        break;
    case InHandling::abort:
        std::abort();
    case InHandling::hang:
        for (;;)
            pause();
    case InHandling::linger: {
        // Long enough for a second thread to fault meanwhile.
        timespec pause_time{0, 300'000'000};
        nanosleep(&pause_time, nullptr);
        break;
    }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const unsigned handling_seconds = mode == "hang-in-handling" ? 1 : platform::kFatalHandlingSeconds;
    platform::install_fatal_fault_handler(on_fault, handling_seconds);
    if (mode == "fault-in-handling")
        g_in_handling = InHandling::fault;
    else if (mode == "abort-in-handling")
        g_in_handling = InHandling::abort;
    else if (mode == "hang-in-handling")
        g_in_handling = InHandling::hang;
    else if (mode == "two-threads")
        g_in_handling = InHandling::linger;
    write_text("ready\n");

    if (mode == "terminate")
        throw std::runtime_error("nobody catches this");
    if (mode == "abort")
        std::abort();
    if (mode == "stack-overflow") {
        std::thread worker([] {
            platform::install_fatal_fault_handler(on_fault);
            crashtest::recurse_until_the_stack_ends(0);
        });
        worker.join();
    }
    if (mode == "two-threads") {
        std::thread first([] { crashtest::write_through_null(); });
        std::thread second([] { crashtest::write_through_null(); });
        first.join();
        second.join();
    }
    crashtest::write_through_null();
    return 0;
}
