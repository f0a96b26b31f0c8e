#pragma once

#include "crash/crash_filter.h"

#include <string>
#include <vector>

// A crash-report library recorded in the test: the dump requests it gets and
// every call on the reporters it makes, in order. It answers as told.
namespace crashtest {

struct DumpRequest {
    void* process = nullptr;
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    const FaultPointers* fault = nullptr;
    std::string path;
};

struct LibraryScript {
    bool loads = true;
    bool exports_dump = true;      // has CreateDumpReport
    bool exports_reporter = true;  // has CreateFaultPostr
    bool dump_written = true;
    bool makes_reporter = true;
    // The reporter call (as recorded, e.g. "Send") that throws, and how.
    std::string throwing_call;
    enum class Throw { smtp, other_exception, integer } throw_kind = Throw::smtp;
};

struct LibraryRecord {
    std::vector<DumpRequest> dumps;
    int reporters_made = 0;
    std::vector<std::string> calls;  // "SetServer(host,25,1)" and the like
    int releases = 0;
};

// Points the filter at the recorded library with `script`; the filter's
// other settings come from `setup`.
void use_recorded_library(crash::CrashFilterSetup setup, const LibraryScript& script);
const LibraryRecord& recorded();

} // namespace crashtest
