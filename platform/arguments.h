#pragma once

#include <string>
#include <vector>

namespace platform {

// The running program's arguments as the C runtime parsed them, the
// program's own path first. Read from /proc/self/cmdline, so any code can
// ask without the entry point handing them over.
std::vector<std::wstring> program_arguments();

} // namespace platform
