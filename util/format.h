#pragma once

#include "platform/format.h"

// The tool's names for wide formatting (see platform/format.h).
namespace util {

using platform::format_wide;
using platform::format_wide_v;

} // namespace util
