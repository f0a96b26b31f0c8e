// What the crashed process told its dump helper on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace faultpost {

struct CrashFacts {
    pid_t process_id = 0;
    pid_t thread_id = 0;                          // the thread that crashed
    int signal_number = 0;
    std::optional<int> signal_code;               // si_code, when the signal came with details
    std::optional<std::uint64_t> fault_address;   // si_addr, likewise
    std::optional<std::uint64_t> context_address; // the ucontext_t in the crashed process
};

// Reads the helper's arguments: PID TID SIGNAL CODE FAULT_ADDRESS
// CONTEXT_ADDRESS (CODE, FAULT_ADDRESS and CONTEXT_ADDRESS may be "-").
// Nothing when one is malformed.
std::optional<CrashFacts> parse_crash_facts(const char* const* arguments);

} // namespace faultpost
