#pragma once

#include "util/tool_settings.h"

#include <string>
#include <vector>

// The lines the tool shows once at start about its fixed settings: each
// value that was not taken, and a missing installer address, without which
// no job can download anything. Empty when all is well.
std::vector<std::string> settings_warnings(const util::ToolSettings& settings);
