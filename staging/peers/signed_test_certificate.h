#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A server certificate and its new key, written as `name`.pem and
// `name`.key in `folder`.
struct SignedCertificate {
    std::string cert_file;
    std::string key_file;
};

// Signs a server certificate with the authority whose certificate and key
// are `ca_file` and `ca_key_file` (PEM), for `alt_names` ("DNS:host",
// "IP:127.0.0.1"), valid from `from_days` to `to_days` days from now
// (negative: in the past), so tests can have expired certificates and ones
// for other names. Nothing on failure.
std::optional<SignedCertificate> sign_test_certificate(const std::string& ca_file, const std::string& ca_key_file,
                                                       const std::string& folder, const std::string& name,
                                                       const std::vector<std::string>& alt_names, int from_days,
                                                       int to_days);

} // namespace testsupport
