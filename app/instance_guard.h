#pragma once

#include "platform/named_guard.h"

#include <optional>
#include <string>

// One copy of the tool per installation folder.
namespace util {

// The guard's name: Base64 of the code-page-936 bytes of the installation
// folder followed by "QUpdate", where what the code page cannot hold is
// kept distinct (platform::encode_distinct), so different folders always
// get different names. Computed once per process.
const std::wstring& instance_mutex_name();

// True when a guard of that name is held by some process.
bool another_instance_running();

// A new handle on the guard, held until it is destroyed; nothing when the
// platform refuses (the run then goes on without a guard).
std::optional<platform::NamedGuard> create_instance_mutex();

} // namespace util
