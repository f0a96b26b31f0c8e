// Authenticode verification of PE images against fixtures signed by
// osslsigncode, each answer cross-checked with `osslsigncode verify`.
#include "platform/authenticode.h"
#include "platform/files.h"
#include "platform/shell_open.h"

#include "child_process.h"
#include "pe_fixture.h"
#include "signed_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using sigtest::SignedFixtures;

// Takes the way from a path to an answer. A file that cannot be opened also gives false, just like
// a refused signature.
bool verify(const std::string& path, const platform::TrustPolicy& policy)
{
    platform::UniqueFd fd = platform::open_file_to_start(platform::path_from_native(path));
    if (!fd)
        return false;
    // The source works on the raw descriptor, so fd has to stay open until the check is done.
    platform::FdSource source(fd.get());
    return platform::authenticode_valid(source, policy);
}

// An offset well inside the signature data: a table at 1024 with 2000 bytes gives 1024 + 1000 =
// 2024. A file whose layout cannot be parsed gives 0.
size_t middle_of_certificate_table(const std::string& path)
{
    std::vector<uint8_t> bytes = sigtest::read_bytes(path);
    platform::MemorySource source(bytes);
    auto layout = platform::parse_pe_layout(source);
    return layout ? layout->cert_table.offset + layout->cert_table.length / 2 : 0;
}

std::string truncated(SignedFixtures& f, const std::string& source, const std::string& name, size_t keep)
{
    std::vector<uint8_t> bytes = sigtest::read_bytes(source);
    // The minimum keeps resize from growing a short file with zero bytes, so the result is never
    // longer than its source.
    bytes.resize(std::min(keep, bytes.size()));
    const std::string out = f.dir().file(name);
    sigtest::write_bytes(out, bytes);
    return out;
}

// One row of the table below. The rows fill the fields by position, so "false, true, false" means
// refused, with the publisher pinned, and osslsigncode answering differently. A new field belongs
// at the end with a default, or the existing rows change their meaning.
struct Case {
    const char* name;
    // Called inside the test with that test's own fixtures, so building the table signs nothing.
    std::function<std::string(SignedFixtures&)> make;
    bool accepted;
    bool pin_publisher = false;
    // osslsigncode has no publisher pin, still takes SHA-1 image hashes and
    // ignores the usages that intermediates name; there the two answers
    // differ on purpose.
    bool same_as_osslsigncode = true;
    bool with_revocations = false;   // the trust store holds the root's revocation list
};

// Test names carry the case; gtest need not print its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"SignedPe32", [](SignedFixtures& f) { return f.signed_image(false); }, true},
    {"SignedPe32Plus", [](SignedFixtures& f) { return f.signed_image(true); }, true},
    {"SignedByPinnedPublisher", [](SignedFixtures& f) { return f.signed_image(); }, true, true},
    {"SignedThroughIntermediateInSignature", [](SignedFixtures& f) { return f.signed_through_intermediate(); }, true},
    {"IntermediateRestrictedToCodeSigning",
     [](SignedFixtures& f) { return f.signed_under_code_signing_intermediate(); }, true},
    // The CheckSum field lies outside the image hash by design.
    {"ChecksumChangedAfterSigning",
     [](SignedFixtures& f) {
         // The PE signature and file header take 24 bytes and CheckSum lies 64 bytes into the
         // optional header, in PE32 and PE32+ alike: 128 + 24 + 64 = 216.
         return f.with_byte_flipped(f.signed_image(), "checksum.exe", 0x80 + 24 + 64);
     },
     true},

    {"Unsigned", [](SignedFixtures& f) { return f.unsigned_image(); }, false},
    {"CodeByteChangedAfterSigning",
     [](SignedFixtures& f) {
         return f.with_byte_flipped(f.signed_image(), "code.exe", sigtest::kTextOffset + 1);
     },
     false},
    {"HeaderByteChangedAfterSigning",
     [](SignedFixtures& f) {
         // Unlike CheckSum, this header field is part of the image hash, so changing it must break
         // the signature.
         return f.with_byte_flipped(f.signed_image(), "header.exe", sigtest::kTimeDateStampOffset);
     },
     false},
    {"CertificateTableByteChanged",
     [](SignedFixtures& f) {
         const std::string s = f.signed_image();
         // The offset is worked out from the signed file itself, because the size of the table
         // depends on the certificates and the signature in it.
         return f.with_byte_flipped(s, "table.exe", middle_of_certificate_table(s));
     },
     false},
    {"DataAppendedAfterSignature",
     [](SignedFixtures& f) {
         const std::string out = f.dir().file("appended.exe");
         // The headers still give the table's old place and size, so the eight added bytes lie
         // behind its end, where no signature accounts for them.
         testsupport::write_file(out, testsupport::read_file(f.signed_image()) + std::string(8, '\0'));
         return out;
     },
     false},
    {"UntrustedAuthority", [](SignedFixtures& f) { return f.signed_by_untrusted_root(); }, false},
    {"OtherPublisherWhilePinned", [](SignedFixtures& f) { return f.signed_by_other_publisher(); }, false, true, false},
    {"ExpiredSignerWithoutTimestamp", [](SignedFixtures& f) { return f.signed_expired(); }, false},
    {"NotYetValidSignerWithoutTimestamp", [](SignedFixtures& f) { return f.signed_not_yet_valid(); }, false},
    {"CertificateNotForCodeSigning", [](SignedFixtures& f) { return f.signed_for_servers(); }, false},
    // The usage an intermediate names restricts the certificates under it;
    // osslsigncode looks at the signer's usage alone.
    {"IntermediateRestrictedToServers", [](SignedFixtures& f) { return f.signed_under_server_intermediate(); }, false,
     false, false},
    {"SignedWhileRevocationListPresent", [](SignedFixtures& f) { return f.signed_image(); }, true, false, true, true},
    {"RevokedSigner", [](SignedFixtures& f) { return f.signed_by_revoked_signer(); }, false, false, true, true},
    {"Sha1ImageHash", [](SignedFixtures& f) { return f.signed_with_sha1(); }, false, false, false},
    {"TruncatedInCertificateTable",
     [](SignedFixtures& f) {
         const std::string s = f.signed_image();
         // The headers stay whole and promise a table that now runs past the end of the file.
         return truncated(f, s, "cut_table.exe", middle_of_certificate_table(s));
     },
     false},
    {"TruncatedInHeaders",
     [](SignedFixtures& f) { return truncated(f, f.signed_image(), "cut_headers.exe", 0x100); }, false},
    {"NotAPeFile",
     [](SignedFixtures& f) {
         const std::string out = f.dir().file("readme.exe");
         // Starts with the two magic bytes of a program, so a check of those alone would not be
         // enough to refuse it.
         testsupport::write_file(out, "MZ but nothing else of a program\n");
         return out;
     },
     false},
};

class AuthenticodeCase : public ::testing::TestWithParam<Case> {};

// Each case builds its file in fresh fixtures and asks both verifiers. The second answer guards
// against a fixture that is refused for another reason than the one its case names.
TEST_P(AuthenticodeCase, AnswersAsExpectedAndAsOsslsigncode)
{
    const Case& c = GetParam();
    SignedFixtures fixtures;
    const std::string file = c.make(fixtures);
    // The policy gets the revocation list within its authorities file, whereas osslsigncode is
    // handed the plain authorities and the list as separate files.
    const std::string ca_file = c.with_revocations ? fixtures.trusted_ca_with_revocations() : fixtures.trusted_ca();
    const std::string crl_file = c.with_revocations ? fixtures.revocation_list() : "";
    platform::TrustPolicy policy{ca_file, "", c.pin_publisher ? sigtest::kVendorPublisher : ""};

    EXPECT_EQ(verify(file, policy), c.accepted);
    // The cases where the answers differ are all refusals here, so osslsigncode has to accept the
    // file. That shows that the refusal comes from the stricter rule and not from a badly made
    // signature.
    if (c.same_as_osslsigncode)
        EXPECT_EQ(sigtest::osslsigncode_accepts(file, fixtures.trusted_ca(), crl_file), c.accepted);
    else
        EXPECT_TRUE(sigtest::osslsigncode_accepts(file, fixtures.trusted_ca())) << "the fixture itself is sound";
}

// gtest needs these names to be unique and made of letters, digits and underscores, which binds
// the name field of every row.
INSTANTIATE_TEST_SUITE_P(Fixtures, AuthenticodeCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Authenticode, TrustStoreThatCannotBeLoadedTrustsNobody)
{
    SignedFixtures fixtures;
    // The image is one that the table's cases accept with the right authorities, so the missing
    // file is what makes the difference.
    EXPECT_FALSE(verify(fixtures.signed_image(), {fixtures.dir().file("missing.pem"), "", ""}));
}

// OpenSSL finds an authority in such a folder by file name: the hash of its subject, a dot and a
// counter. The test builds a folder with one entry by hand.
TEST(Authenticode, HashedFolderOfAuthoritiesIsATrustStoreToo)
{
    SignedFixtures fixtures;
    const std::string folder = fixtures.dir().file("cas");
    ASSERT_EQ(testsupport::run_command({"mkdir", folder}), 0);
    std::string hash;
    ASSERT_EQ(testsupport::run_command({"openssl", "x509", "-noout", "-subject_hash", "-in", fixtures.trusted_ca()},
                                       &hash),
              0);
    // The command's output ends in a newline, which would end up in the file name. For output of
    // nothing but newlines, npos + 1 wraps to 0 and the whole string is erased.
    hash.erase(hash.find_last_not_of("\n") + 1);
    // The counter tells subjects of equal hash apart; the only entry gets 0, so a hash of 1a2b3c4d
    // gives 1a2b3c4d.0.
    ASSERT_EQ(testsupport::run_command({"cp", fixtures.trusted_ca(), folder + "/" + hash + ".0"}), 0);

    EXPECT_TRUE(verify(fixtures.signed_image(), {"", folder, ""}));
    // The counterpart shows that the folder is really searched and does not make every signer
    // acceptable.
    EXPECT_FALSE(verify(fixtures.signed_by_untrusted_root(), {"", folder, ""}));
}

TEST(Authenticode, SignerSubjectIsInTheFormThePublisherSettingUses)
{
    SignedFixtures fixtures;
    std::vector<uint8_t> bytes = sigtest::read_bytes(fixtures.signed_image());
    platform::MemorySource source(bytes);
    auto image = platform::parse_signed_image(source);
    ASSERT_TRUE(image);
    // A pin is a string in this same form, so a change in how subjects are written out would stop
    // configured publishers from matching.
    EXPECT_EQ(platform::signer_subject(*image), sigtest::kVendorPublisher);
}

TEST(Authenticode, PublisherWithAChineseNameIsMatchedAsWritten)
{
    SignedFixtures fixtures;
    const std::string file = fixtures.signed_by_chinese_publisher();
    EXPECT_TRUE(verify(file, {fixtures.trusted_ca(), "", sigtest::kChinesePublisher}));
    // The chain is as good as in the line above; the name alone makes this fail, so a non-ASCII
    // subject is compared and not skipped.
    EXPECT_FALSE(verify(file, {fixtures.trusted_ca(), "", sigtest::kVendorPublisher}));
}

// The signature must cover what the image hash claims: a signed content
// swapped for another one with a matching image hash is refused even
// though the image hash itself then matches.
TEST(Authenticode, ImageHashNotCoveredBySignatureIsRefused)
{
    SignedFixtures fixtures;
    std::vector<uint8_t> signed_bytes = sigtest::read_bytes(fixtures.signed_image());
    platform::MemorySource source(signed_bytes);
    auto image = platform::parse_signed_image(source);
    ASSERT_TRUE(image);
    // Both checks must hold before the change, or the refusal below would prove nothing.
    ASSERT_TRUE(image_digest_matches(source, *image));
    ASSERT_TRUE(signature_verifies(*image));

    // Flipping one bit always gives a different value while the length stays the same. Only the
    // parsed copy changes, so the signature is checked against this content and not against the
    // file's bytes.
    image->signed_content.back() ^= 0x01;   // last byte of the claimed image hash
    EXPECT_FALSE(signature_verifies(*image));
}

// The SignedData's own list of digests is read before anything else; a name
// OpenSSL does not know there must be refused (and, under the leak checker,
// cost nothing).
TEST(Authenticode, SignedDataNamingAnUnknownDigestIsRefused)
{
    SignedFixtures fixtures;
    std::vector<uint8_t> bytes = sigtest::read_bytes(fixtures.signed_image());
    const uint8_t sha256_oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
    platform::MemorySource original(bytes);
    auto layout = platform::parse_pe_layout(original);
    ASSERT_TRUE(layout);
    // The search begins at the certificate table, so equal bytes in the program's code or data
    // cannot be taken for the digest's name.
    auto table = bytes.begin() + static_cast<std::ptrdiff_t>(layout->cert_table.offset);
    // The list of digests stands near the start of SignedData, ahead of the signed content and the
    // certificates, so the first match is the entry in that list.
    auto first = std::search(table, bytes.end(), std::begin(sha256_oid), std::end(sha256_oid));
    ASSERT_NE(first, bytes.end());
    // Only the last byte is replaced, so the lengths of the enclosing structures still hold and
    // parsing gets as far as the unknown name.
    first[sizeof sha256_oid - 1] = 0x7F;   // 2.16.840.1.101.3.4.2.127: no such digest

    platform::MemorySource source(bytes);
    auto image = platform::parse_signed_image(source);
    // Parsing has to succeed, so that the refusal below comes from checking the signature and not
    // from an unreadable file.
    ASSERT_TRUE(image) << "the image hash names its own, known digest";
    EXPECT_FALSE(platform::signature_verifies(*image));
}

} // namespace
