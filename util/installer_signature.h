#pragma once

#include <string>

// The downloaded installer's code signature, and starting the installer.
// The trusted authorities and the accepted publisher come from the tool's
// fixed settings (trusted_ca_file, trusted_ca_path, accepted_publisher).
// Called from the main thread at shutdown; reentrant otherwise.
namespace util {

// True when the file exists and carries a valid Authenticode signature of
// an accepted publisher over exactly its present contents.
bool installer_signature_valid(const std::wstring& path);

// Opens the installer once, verifies its signature on that open file and
// starts that same open file as the shell's "open" does (no parameters).
// A swapped path between the check and the start cannot change what runs.
// False when the file is missing, not validly signed or cannot be started;
// nothing is reported either way.
bool start_installer(const std::wstring& path);

} // namespace util
