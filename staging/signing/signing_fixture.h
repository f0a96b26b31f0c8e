#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace sigtest {

// Certificates made with the openssl command in a folder of the test's own:
// authorities, and code-signing certificates issued by them.
class CertificateMaker {
public:
    explicit CertificateMaker(const testsupport::TempDir& dir) : dir_(dir) {}

    struct KeyPair {
        std::string cert;   // PEM certificate
        std::string key;    // PEM private key
    };

    // A self-signed root authority, valid from `days_from` to `days_to`
    // days from now (negative: in the past).
    KeyPair make_root(const std::string& name, const std::string& subject, int days_from = -1, int days_to = 30);

    // A certificate issued by `issuer`, valid from `days_from` to `days_to`
    // days from now. `extensions` names a section of the maker's
    // configuration: "signer" (code signing), "server", "tsa" (time
    // stamping), "intermediate" (no usage restriction),
    // "intermediate_for_code" (code signing and time stamping) or
    // "intermediate_for_servers" (TLS servers and clients only).
    KeyPair issue(const std::string& name, const KeyPair& issuer, const std::string& subject,
                  const std::string& extensions = "signer", int days_from = -1, int days_to = 30);

    // A revocation list of `issuer` naming `revoked` (certificates it issued).
    std::string revocation_list(const std::string& name, const KeyPair& issuer, const std::vector<std::string>& revoked);

private:
    std::string config();
    const testsupport::TempDir& dir_;
    std::string config_;
};

// Signs `in` into `out` with osslsigncode. `chain` is a PEM file with the
// signer's certificate first and any intermediates after it.
// `extra_options` go to osslsigncode as they are (a time-stamping
// authority, for one).
bool sign_file(const std::string& in, const std::string& out, const std::string& chain, const std::string& key,
               const std::string& digest = "sha256", const std::vector<std::string>& extra_options = {});

// The answer of `osslsigncode verify` for `file` against the authorities in
// `ca_file`, which also vouch for time-stamping authorities.
// `crl_file`, when given, holds revocation lists to check against.
bool osslsigncode_accepts(const std::string& file, const std::string& ca_file, const std::string& crl_file = "");

// A PEM file holding `first` followed by `second`.
bool concatenate(const std::string& first, const std::string& second, const std::string& out);

} // namespace sigtest
