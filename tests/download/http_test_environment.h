#pragma once

#include "temp_dir.h"
#include "test_certificates.h"

#include <string>

// What every transfer test process shares: libcurl initialised around the
// run, a test certificate authority that the tool trusts (made before the
// tool reads its settings), and one that it does not.
namespace httptest {

// A name only the SOCKS5 proxy with the private hosts file can resolve.
inline constexpr const char* kProxyOnlyHost = "qupdate-proxy-only.test";

struct HttpTestEnvironment {
    testsupport::TempDir folder;
    testsupport::TestCertificates trusted;
    testsupport::TestCertificates untrusted;
    std::string proxy_hosts_file;  // maps kProxyOnlyHost to 127.0.0.1
};

// The environment, set up before the first test.
const HttpTestEnvironment& environment();

} // namespace httptest
