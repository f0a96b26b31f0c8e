#pragma once

#include "signing_fixture.h"
#include "temp_dir.h"

#include <cstdint>
#include <map>
#include <string>

namespace sigtest {

// The vendor's subject as the publisher setting names it.
inline constexpr const char* kVendorPublisher = "CN=Vendor Ltd,O=Vendor Ltd,C=CN";
inline constexpr const char* kChinesePublisher = "CN=奇点软件,O=奇点软件有限公司,C=CN";

enum class TimestampForm { rfc3161, authenticode };

// A timestamp to put on a signature while signing.
struct Timestamp {
    TimestampForm form = TimestampForm::rfc3161;
    std::string authority = "tsa";   // certificate of the time-stamping authority
    int days_ago = 0;                // the time it names (negative: in the future)
    bool wrong_imprint = false;      // it covers something else than this signature
    // The authority runs where faketime has left its shared objects behind
    // for every process id it and its children get.
    bool among_faketime_leftovers = false;
};

// Signed and unsigned fixture images, made on first use in a folder of the
// test's own: a trusted root, a second root nobody trusts, intermediates,
// time-stamping authorities, and signers issued by them. Each getter
// returns a file path.
class SignedFixtures {
public:
    SignedFixtures();

    const testsupport::TempDir& dir() const { return dir_; }
    std::string trusted_ca();                  // PEM file of the trusted root
    // The trusted root's revocation list, which revokes the certificates
    // named "revoked" (the signer of signed_by_revoked_signer()) and
    // "revoked_expired", and the root with that list in one bundle.
    std::string revocation_list();
    std::string trusted_ca_with_revocations();

    std::string unsigned_image(bool pe32_plus = false);
    std::string signed_image(bool pe32_plus = false);
    std::string signed_by_other_publisher();
    std::string signed_by_untrusted_root();
    std::string signed_through_intermediate();            // an intermediate without usage restriction
    std::string signed_under_code_signing_intermediate(); // an intermediate restricted to code signing
    std::string signed_under_server_intermediate();       // an intermediate restricted to TLS
    std::string signed_expired();
    std::string signed_not_yet_valid();
    std::string signed_for_servers();          // certificate without the code-signing purpose
    std::string signed_with_sha1();
    std::string signed_by_revoked_signer();
    std::string signed_by_chinese_publisher();   // subject kChinesePublisher
    // The vendor's signed image grown to about `bytes` (a large installer)
    // by data after its sections, which the signature covers too.
    std::string signed_image_of_size(uint64_t bytes);

    // The image signed by the certificate named `signer` (see
    // signed_fixtures.cpp) with the timestamp `stamp`, saved as `name`.exe.
    std::string signed_and_timestamped(const std::string& name, const std::string& signer, const Timestamp& stamp);

    // A copy of `source` named `name` whose byte at `offset` is flipped.
    std::string with_byte_flipped(const std::string& source, const std::string& name, size_t offset);

private:
    using KeyPair = CertificateMaker::KeyPair;
    const KeyPair& root();
    const KeyPair& certificate(const std::string& name);
    std::string chain_of(const std::string& name);
    std::string sign_with(const std::string& name, const std::string& cert_name, bool pe32_plus = false,
                          const std::string& digest = "sha256", const std::vector<std::string>& extra_options = {});

    testsupport::TempDir dir_;
    CertificateMaker maker_;
    std::map<std::string, KeyPair> keys_;
    std::map<std::string, std::string> files_;
};

} // namespace sigtest
