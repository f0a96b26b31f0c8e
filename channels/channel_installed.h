#pragma once

namespace util {

// True when "greenlink.exe" / "turbolinkLocal.exe" exists in the
// installation folder as something other than a folder.
bool green_channel_installed();
bool enhanced_channel_installed();

} // namespace util
