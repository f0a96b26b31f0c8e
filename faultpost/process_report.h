// The readable crash report of a crashed process: the signal and the fault
// address, the registers at the fault, every thread's backtrace (the
// crashed thread first and marked) and the memory map.
#pragma once

#include "faultpost/crash_facts.h"

#include <string>

namespace faultpost {

// Builds the report while the process waits for it. Parts that cannot be
// read (a thread that ended, a process that refuses the attachment) are
// reported as such; the rest is still written.
std::string build_process_report(const CrashFacts& facts);

} // namespace faultpost
