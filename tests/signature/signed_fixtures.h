#pragma once

#include "signing_fixture.h"
#include "temp_dir.h"

#include <map>
#include <string>

namespace sigtest {

// The vendor's subject as the publisher setting names it.
inline constexpr const char* kVendorPublisher = "CN=Vendor Ltd,O=Vendor Ltd,C=CN";
inline constexpr const char* kChinesePublisher = "CN=奇点软件,O=奇点软件有限公司,C=CN";

// Signed and unsigned fixture images, made on first use in a folder of the
// test's own: a trusted root, a second root nobody trusts, an intermediate,
// and signers issued by them. Each getter returns a file path.
class SignedFixtures {
public:
    SignedFixtures();

    const testsupport::TempDir& dir() const { return dir_; }
    std::string trusted_ca();                  // PEM file of the trusted root
    // The trusted root's revocation list, which revokes the signer of
    // signed_by_revoked_signer(), and the root with that list in one bundle.
    std::string revocation_list();
    std::string trusted_ca_with_revocations();

    std::string unsigned_image(bool pe32_plus = false);
    std::string signed_image(bool pe32_plus = false);
    std::string signed_by_other_publisher();
    std::string signed_by_untrusted_root();
    std::string signed_through_intermediate();
    std::string signed_expired();
    std::string signed_not_yet_valid();
    std::string signed_for_servers();          // certificate without the code-signing purpose
    std::string signed_with_sha1();
    std::string signed_by_revoked_signer();
    std::string signed_by_chinese_publisher();   // subject kChinesePublisher

    // A copy of `source` named `name` whose byte at `offset` is flipped.
    std::string with_byte_flipped(const std::string& source, const std::string& name, size_t offset);

private:
    using KeyPair = CertificateMaker::KeyPair;
    const KeyPair& root();
    const KeyPair& certificate(const std::string& name);
    std::string sign_with(const std::string& name, const std::string& cert_name, bool pe32_plus = false,
                          const std::string& digest = "sha256");

    testsupport::TempDir dir_;
    CertificateMaker maker_;
    std::map<std::string, KeyPair> keys_;
    std::map<std::string, std::string> files_;
};

} // namespace sigtest
