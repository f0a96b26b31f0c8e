#pragma once

#include "faultpost/fault_post.h"

// The crash-report library, opened with dlopen when a crash first needs it.
namespace crash {

struct FaultPostExports {
    CreateDumpReportFunction create_dump_report = nullptr;
    CreateFaultPostrFunction create_reporter = nullptr;
};

// Opens the library at `path` (absolute) and finds its exports; the library
// then stays loaded for the rest of the process. Each export is looked up on
// its own, as each delay-loaded import is bound at its first call: one that
// is missing stays null and only the step that needs it is skipped. False
// when the library cannot be loaded or has neither export. Not for
// concurrent use: only the thread that handles a crash calls it.
bool load_fault_post_library(const char* path, FaultPostExports& exports);

} // namespace crash
