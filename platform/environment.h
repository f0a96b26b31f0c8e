#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of the process's environment variable `name`, or nothing when
// it is not set. Reading only; safe from any thread as long as nobody
// changes the environment meanwhile.
std::optional<std::string> environment_variable(const std::string& name);

} // namespace platform
