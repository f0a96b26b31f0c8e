#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A certificate authority made for one test run with the `openssl` command,
// and a server certificate it signed.
struct TestCertificates {
    std::string ca_file;    // the authority's certificate (PEM): what a client trusts
    std::string cert_file;  // the server's certificate (PEM)
    std::string key_file;   // the server's private key (PEM)
    std::string ca_key_file;  // the authority's key, to sign more certificates with
};

// Makes the authority (named `ca_name`) and a server certificate for
// 127.0.0.1 and the DNS names `hosts` in `folder`. Nothing on failure.
std::optional<TestCertificates> make_test_certificates(const std::string& folder, const std::string& ca_name,
                                                       const std::vector<std::string>& hosts);

} // namespace testsupport
