#pragma once

#include <string>

// The downloaded installer's code signature, and starting the installer.
// The trusted authorities and the accepted publisher come from the tool's
// fixed settings (trusted_ca_file, trusted_ca_path, accepted_publisher).
// Called from the main thread at shutdown; reentrant otherwise.
namespace util {

// What a check of the installer's signature found, for the support log.
struct SignatureVerdict {
    bool valid = false;
    std::string signer;  // the signer's subject (RFC 2253), when one is named
    std::string reason;  // why it is not valid, in English; empty when valid
};

// True when the file exists and carries a valid Authenticode signature of
// an accepted publisher over exactly its present contents.
bool installer_signature_valid(const std::wstring& path);

// The same check, saying who signed and, when it fails, at which step.
SignatureVerdict installer_signature_verdict(const std::wstring& path);

// "signature of <file>: valid, signed by <subject>" or "signature of
// <file>: not valid: <reason>".
std::string signature_line(const std::wstring& path, const SignatureVerdict& verdict);

// Opens the installer once, verifies its signature on that open file and
// starts that same open file as the shell's "open" does (no parameters).
// A swapped path between the check and the start cannot change what runs.
// False when the file is missing, not validly signed or cannot be started;
// the support log says which.
bool start_installer(const std::wstring& path);

} // namespace util
