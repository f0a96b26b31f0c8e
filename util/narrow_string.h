#pragma once

#include "platform/narrow_text.h"

// The tool's names for the two narrow string types.
namespace util {

using platform::bytes_of;
using platform::GbkString;
using platform::GbkTraits;
using platform::Utf8String;
using platform::Utf8Traits;

} // namespace util
