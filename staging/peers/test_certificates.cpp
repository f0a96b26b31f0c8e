/*
 * Makes a throwaway authority and a server certificate by running the openssl command three times:
 * a self-signed authority, a server key with its signing request, then the authority's signature
 * on that request. The last run reads what the first two wrote in the folder, so it has to come
 * after them, and a failed run ends the whole attempt. The request and extension files stay in the
 * folder beside the results.
 */
#include "test_certificates.h"

#include "child_process.h"
#include "temp_dir.h"

#include <sys/wait.h>

namespace testsupport {
namespace {

// Runs openssl with its chatter on standard error silenced.
bool run_openssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    ChildProcess::Options options;
    options.quiet_stderr = true;
    auto child = ChildProcess::start(args, options);
    if (!child)
        return false;
    auto status = child->wait(std::chrono::seconds(60));
    // A child ended by a signal has no exit code and counts as a failure, like a non-zero exit.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// EC keys: much faster to make than RSA ones, and any libcurl build takes them.
std::vector<std::string> new_ec_key_args()
{
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
}

} // namespace

std::optional<TestCertificates> make_test_certificates(const std::string& folder, const std::string& ca_name,
                                                       const std::vector<std::string>& hosts)
{
    TestCertificates made{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key", folder + "/ca.key"};
    const std::string& ca_key = made.ca_key_file;
    const std::string request = folder + "/server.csr";
    const std::string extensions = folder + "/server.ext";

    std::vector<std::string> ca_args = {"req", "-x509"};
    for (auto& a : new_ec_key_args())
        ca_args.push_back(a);
    ca_args.insert(ca_args.end(), {"-keyout", ca_key, "-out", made.ca_file, "-days", "2", "-subj", "/CN=" + ca_name,
                                   "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"});
    if (!run_openssl(ca_args))
        return std::nullopt;

    std::vector<std::string> request_args = {"req"};
    for (auto& a : new_ec_key_args())
        request_args.push_back(a);
    request_args.insert(request_args.end(),
                        {"-keyout", made.key_file, "-out", request, "-subj", "/CN=" + (hosts.empty() ? "localhost" : hosts[0])});
    if (!run_openssl(request_args))
        return std::nullopt;

    std::string names = "subjectAltName=IP:127.0.0.1";
    for (const auto& host : hosts)
        names += ",DNS:" + host;
    if (!write_file(extensions, names + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"))
        return std::nullopt;
    // The extensions come from -extfile, as the request carries none of them; -CAcreateserial
    // makes the authority's serial number file if there is none yet.
    if (!run_openssl({"x509", "-req", "-in", request, "-CA", made.ca_file, "-CAkey", ca_key, "-CAcreateserial",
                      "-out", made.cert_file, "-days", "2", "-extfile", extensions}))
        return std::nullopt;
    return made;
}

} // namespace testsupport
