// Timestamped signatures: a signature whose certificate has expired since
// is still accepted when a trusted time-stamping authority vouches that it
// was made while the certificate was valid, and only then. The stamps come
// from a local authority answering osslsigncode's RFC 3161 (-ts) and
// Authenticode (-t) requests; "days ago" is the time the authority names.
#include "platform/authenticode.h"
#include "platform/files.h"
#include "platform/shell_open.h"

#include "pe_fixture.h"
#include "signed_fixtures.h"

#include <gtest/gtest.h>

#include <openssl/pkcs7.h>

#include <algorithm>

namespace {

using sigtest::SignedFixtures;
using sigtest::Timestamp;
using sigtest::TimestampForm;

bool verify(const std::string& path, const platform::TrustPolicy& policy)
{
    platform::UniqueFd fd = platform::open_file_to_start(platform::path_from_native(path));
    if (!fd)
        return false;
    platform::FdSource source(fd.get());
    return platform::authenticode_valid(source, policy);
}

// The signer "expired" was valid from 400 to 10 days ago, "not_yet_valid"
// will be from 10 days on; the authority "tsa" is valid from 600 days ago
// on, "tsa_since_recently" only from 50 days ago.
struct StampCase {
    const char* name;
    const char* signer;
    Timestamp stamp;
    bool accepted;
    bool with_revocations = false;   // the store holds the root's list, which revokes "revoked_expired"
    bool same_as_osslsigncode = true;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

constexpr auto kRfc3161 = TimestampForm::rfc3161;
constexpr auto kAuthenticode = TimestampForm::authenticode;

const StampCase kStampCases[] = {
    {"ExpiredSignerStampedWhileValidRfc3161", "expired", {kRfc3161, "tsa", 100}, true},
    {"ExpiredSignerStampedWhileValidAuthenticode", "expired", {kAuthenticode, "tsa", 100}, true},
    {"ValidSignerStampedNowRfc3161", "vendor", {kRfc3161, "tsa", 0}, true},
    {"ValidSignerStampedNowAuthenticode", "vendor", {kAuthenticode, "tsa", 0}, true},
    {"ExpiredSignerStampedWhileValidUnderRevocationList", "expired", {kRfc3161, "tsa", 100}, true, true},
    {"ExpiredSignerStampedUnderCodeSigningIntermediate", "expired",
     {kRfc3161, "tsa_from_code_intermediate", 100}, true},

    {"ExpiredSignerStampedAfterExpiryRfc3161", "expired", {kRfc3161, "tsa", 0}, false},
    {"ExpiredSignerStampedAfterExpiryAuthenticode", "expired", {kAuthenticode, "tsa", 0}, false},
    {"StampFromUntrustedAuthorityRfc3161", "expired", {kRfc3161, "tsa_from_other_root", 100}, false},
    {"StampFromUntrustedAuthorityAuthenticode", "expired", {kAuthenticode, "tsa_from_other_root", 100}, false},
    {"StampOverAnotherSignatureRfc3161", "expired", {kRfc3161, "tsa", 100, true}, false},
    {"StampOverAnotherSignatureAuthenticode", "expired", {kAuthenticode, "tsa", 100, true}, false},
    {"StampBeforeTheAuthorityWasValidRfc3161", "expired", {kRfc3161, "tsa_since_recently", 100}, false},
    {"StampBeforeTheAuthorityWasValidAuthenticode", "expired", {kAuthenticode, "tsa_since_recently", 100}, false},
    // osslsigncode ignores the usages that intermediates name.
    {"StampFromAuthorityUnderServerIntermediate", "expired", {kRfc3161, "tsa_from_server_intermediate", 100}, false,
     false, false},
    // A stamp that claims a time yet to come vouches for nothing;
    // osslsigncode takes it.
    {"NotYetValidSignerStampedInTheFuture", "not_yet_valid", {kRfc3161, "tsa", -20}, false, false, false},
    {"RevokedExpiredSignerStampedWhileValid", "revoked_expired", {kRfc3161, "tsa", 100}, false, true},
};

class TimestampCase : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimestampCase, IsHonouredOnlyWhenTrustedAndMadeWhileTheSignerWasValid)
{
    const StampCase& c = GetParam();
    SignedFixtures fixtures;
    const std::string file = fixtures.signed_and_timestamped("stamped", c.signer, c.stamp);
    const std::string ca_file = c.with_revocations ? fixtures.trusted_ca_with_revocations() : fixtures.trusted_ca();

    EXPECT_EQ(verify(file, {ca_file, "", ""}), c.accepted);
    EXPECT_EQ(verify(file, {ca_file, "", sigtest::kVendorPublisher}), c.accepted) << "with the publisher pinned";
    const std::string crl_file = c.with_revocations ? fixtures.revocation_list() : "";
    if (c.same_as_osslsigncode) {
        EXPECT_EQ(sigtest::osslsigncode_accepts(file, fixtures.trusted_ca(), crl_file), c.accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Stamps, TimestampCase, ::testing::ValuesIn(kStampCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The authority's own signature on the first timestamp of a stamped image:
// an Authenticode countersignature's, or that of the RFC 3161 token.
std::vector<uint8_t> stamp_signature(const std::vector<uint8_t>& bytes)
{
    platform::MemorySource source(bytes);
    auto image = platform::parse_signed_image(source);
    if (!image)
        return {};
    PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(image->pkcs7.get()), 0);
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(PKCS7_get_attributes(signer), 0);
    const ASN1_STRING* der = X509_ATTRIBUTE_get0_type(attribute, 0)->value.sequence;
    const unsigned char* p = ASN1_STRING_get0_data(der);
    const long length = ASN1_STRING_length(der);
    std::vector<uint8_t> out;
    auto keep = [&out](const PKCS7_SIGNER_INFO* info) {
        if (info && info->enc_digest)
            out.assign(info->enc_digest->data, info->enc_digest->data + info->enc_digest->length);
    };
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute)) == NID_pkcs9_countersignature) {
        PKCS7_SIGNER_INFO* countersignature = d2i_PKCS7_SIGNER_INFO(nullptr, &p, length);
        keep(countersignature);
        PKCS7_SIGNER_INFO_free(countersignature);
    } else if (PKCS7* token = d2i_PKCS7(nullptr, &p, length)) {
        keep(sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(token), 0));
        PKCS7_free(token);
    }
    return out;
}

// The stamps lie outside what the image's signature covers: a stamp whose
// own signature was tampered with must count for nothing.
TEST(Timestamp, StampWithABrokenSignatureOfItsOwnVouchesForNothing)
{
    SignedFixtures fixtures;
    for (TimestampForm form : {kRfc3161, kAuthenticode}) {
        SCOPED_TRACE(form == kRfc3161 ? "RFC 3161" : "Authenticode");
        const std::string name = form == kRfc3161 ? "rfc3161" : "authenticode";
        const std::string intact = fixtures.signed_and_timestamped(name, "expired", {form, "tsa", 100});
        ASSERT_TRUE(verify(intact, {fixtures.trusted_ca(), "", ""}));

        std::vector<uint8_t> bytes = sigtest::read_bytes(intact);
        const std::vector<uint8_t> signature = stamp_signature(bytes);
        ASSERT_FALSE(signature.empty());
        auto found = std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end());
        ASSERT_NE(found, bytes.end());
        found[static_cast<std::ptrdiff_t>(signature.size() / 2)] ^= 0x01;
        const std::string broken = fixtures.dir().file(name + "_broken.exe");
        ASSERT_TRUE(sigtest::write_bytes(broken, bytes));

        EXPECT_FALSE(verify(broken, {fixtures.trusted_ca(), "", ""}));
    }
}

// faketime names its shared objects after the process id and leaves them
// behind when a process using it crashes, as the crash tests' probes do;
// the authority's stamps in the past must not depend on what is there.
TEST(TimestampAuthority, StampsInThePastWhereFaketimeLeftItsSharedObjectsBehind)
{
    SignedFixtures fixtures;
    for (TimestampForm form : {kRfc3161, kAuthenticode}) {
        SCOPED_TRACE(form == kRfc3161 ? "RFC 3161" : "Authenticode");
        Timestamp stamp{form, "tsa", 100};
        stamp.among_faketime_leftovers = true;
        const std::string file =
            fixtures.signed_and_timestamped(form == kRfc3161 ? "rfc3161" : "authenticode", "expired", stamp);
        EXPECT_TRUE(verify(file, {fixtures.trusted_ca(), "", ""}));
    }
}

} // namespace
