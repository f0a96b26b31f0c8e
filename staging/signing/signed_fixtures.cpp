#include "signed_fixtures.h"

#include "pe_fixture.h"
#include "timestamp_authority.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sigtest {

SignedFixtures::SignedFixtures() : maker_(dir_) {}

const CertificateMaker::KeyPair& SignedFixtures::root()
{
    return certificate("root");
}

std::string SignedFixtures::trusted_ca()
{
    return root().cert;
}

namespace {

constexpr const char* kVendor = "/C=CN/O=Vendor Ltd/CN=Vendor Ltd";

// A certificate that a fixture may need, and who issues it. Validity in
// days from now; roots are valid from long ago so that signatures stamped
// in the past chain to them at that time too.
struct CertificateSpec {
    const char* name;
    const char* issuer;       // nullptr: a self-signed root
    const char* subject;
    const char* extensions;   // section of CertificateMaker's configuration
    int days_from;
    int days_to;
};

constexpr CertificateSpec kCertificates[] = {
    {"root", nullptr, "/CN=QUpdate Test Root", "root", -1000, 30},
    {"other_root", nullptr, "/CN=Somebody Else's Root", "root", -1000, 30},
    {"intermediate", "root", "/CN=QUpdate Test Intermediate", "intermediate", -1000, 30},
    {"intermediate_for_code", "root", "/CN=QUpdate Code Signing CA", "intermediate_for_code", -1000, 30},
    {"intermediate_for_servers", "root", "/CN=QUpdate Server CA", "intermediate_for_servers", -1000, 30},
    {"vendor", "root", kVendor, "signer", -1, 30},
    {"other_publisher", "root", "/C=CN/O=Other Ltd/CN=Other Ltd", "signer", -1, 30},
    {"vendor_from_other_root", "other_root", kVendor, "signer", -1, 30},
    {"vendor_from_intermediate", "intermediate", kVendor, "signer", -1, 30},
    {"vendor_from_code_intermediate", "intermediate_for_code", kVendor, "signer", -1, 30},
    {"vendor_from_server_intermediate", "intermediate_for_servers", kVendor, "signer", -1, 30},
    {"expired", "root", kVendor, "signer", -400, -10},
    {"not_yet_valid", "root", kVendor, "signer", 10, 400},
    {"chinese", "root", "/C=CN/O=奇点软件有限公司/CN=奇点软件", "signer", -1, 30},
    {"revoked", "root", kVendor, "signer", -1, 30},
    {"revoked_expired", "root", kVendor, "signer", -400, -10},
    {"server", "root", kVendor, "server", -1, 30},
    {"tsa", "root", "/CN=QUpdate Test Time Stamps", "tsa", -600, 30},
    {"tsa_since_recently", "root", "/CN=QUpdate Test Time Stamps", "tsa", -50, 30},
    {"tsa_from_other_root", "other_root", "/CN=Somebody Else's Time Stamps", "tsa", -600, 30},
    {"tsa_from_server_intermediate", "intermediate_for_servers", "/CN=QUpdate Test Time Stamps", "tsa", -600, 30},
    {"tsa_from_code_intermediate", "intermediate_for_code", "/CN=QUpdate Test Time Stamps", "tsa", -600, 30},
};

const CertificateSpec* spec_of(const std::string& name)
{
    for (const CertificateSpec& spec : kCertificates)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

} // namespace

// Every certificate a fixture needs, made once.
const CertificateMaker::KeyPair& SignedFixtures::certificate(const std::string& name)
{
    if (auto found = keys_.find(name); found != keys_.end())
        return found->second;
    const CertificateSpec* spec = spec_of(name);
    KeyPair made;
    if (spec && !spec->issuer)
        made = maker_.make_root(name, spec->subject, spec->days_from, spec->days_to);
    else if (spec)
        made = maker_.issue(name, certificate(spec->issuer), spec->subject, spec->extensions, spec->days_from,
                            spec->days_to);
    if (made.cert.empty())
        throw std::runtime_error("could not make certificate " + name);
    return keys_[name] = made;
}

// The certificate followed by its issuer when that is not a root: what a
// signature carries so that it chains to the root.
std::string SignedFixtures::chain_of(const std::string& name)
{
    const KeyPair& cert = certificate(name);
    const CertificateSpec* issuer = spec_of(spec_of(name)->issuer);
    if (!issuer || !issuer->issuer)
        return cert.cert;
    const std::string chain = dir_.file(name + ".chain.pem");
    if (!concatenate(cert.cert, certificate(issuer->name).cert, chain))
        throw std::runtime_error("could not write " + chain);
    return chain;
}

std::string SignedFixtures::unsigned_image(bool pe32_plus)
{
    const std::string path = dir_.file(pe32_plus ? "unsigned64.exe" : "unsigned32.exe");
    if (!write_bytes(path, make_pe_image(pe32_plus)))
        throw std::runtime_error("could not write " + path);
    return path;
}

std::string SignedFixtures::sign_with(const std::string& name, const std::string& cert_name, bool pe32_plus,
                                      const std::string& digest, const std::vector<std::string>& extra_options)
{
    if (auto found = files_.find(name); found != files_.end())
        return found->second;
    const std::string chain = chain_of(cert_name);
    const std::string out = dir_.file(name + ".exe");
    if (!sign_file(unsigned_image(pe32_plus), out, chain, certificate(cert_name).key, digest, extra_options))
        throw std::runtime_error("osslsigncode could not sign " + name);
    return files_[name] = out;
}

std::string SignedFixtures::signed_and_timestamped(const std::string& name, const std::string& signer,
                                                   const Timestamp& stamp)
{
    const KeyPair& authority = certificate(stamp.authority);
    const std::string chain = chain_of(stamp.authority);
    auto server = TimestampAuthority::start({authority.cert, authority.key, chain == authority.cert ? "" : chain,
                                             stamp.days_ago, stamp.wrong_imprint, stamp.among_faketime_leftovers});
    if (!server)
        throw std::runtime_error("could not start the time-stamping authority for " + name);
    const char* option = stamp.form == TimestampForm::rfc3161 ? "-ts" : "-t";
    try {
        return sign_with(name, signer, false, "sha256", {option, server->url()});
    } catch (const std::runtime_error& failure) {
        const std::string log = server->log();
        throw std::runtime_error(std::string(failure.what()) +
                                 (log.empty() ? "; the time-stamping authority answered every request"
                                              : "; the time-stamping authority failed:\n" + log));
    }
}

std::string SignedFixtures::signed_image(bool pe32_plus)
{
    return sign_with(pe32_plus ? "signed64" : "signed32", "vendor", pe32_plus);
}

std::string SignedFixtures::signed_by_other_publisher() { return sign_with("other_publisher", "other_publisher"); }
std::string SignedFixtures::signed_by_untrusted_root() { return sign_with("untrusted", "vendor_from_other_root"); }
std::string SignedFixtures::signed_through_intermediate()
{
    return sign_with("intermediate", "vendor_from_intermediate");
}
std::string SignedFixtures::signed_under_code_signing_intermediate()
{
    return sign_with("code_intermediate", "vendor_from_code_intermediate");
}
std::string SignedFixtures::signed_under_server_intermediate()
{
    return sign_with("server_intermediate", "vendor_from_server_intermediate");
}
std::string SignedFixtures::signed_expired() { return sign_with("expired", "expired"); }
std::string SignedFixtures::signed_not_yet_valid() { return sign_with("not_yet_valid", "not_yet_valid"); }
std::string SignedFixtures::signed_for_servers() { return sign_with("server", "server"); }
std::string SignedFixtures::signed_with_sha1() { return sign_with("sha1", "vendor", false, "sha1"); }

std::string SignedFixtures::signed_image_of_size(uint64_t bytes)
{
    const std::string name = "sized_" + std::to_string(bytes);
    if (auto found = files_.find(name); found != files_.end())
        return found->second;
    const std::string plain = dir_.file(name + "_unsigned.exe");
    {
        std::vector<uint8_t> image = make_pe_image(false);
        std::ofstream out(plain, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i % 251);
        for (uint64_t left = bytes > image.size() ? bytes - image.size() : 0; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out)
            throw std::runtime_error("could not write " + plain);
    }
    const std::string out = dir_.file(name + ".exe");
    const bool signed_ok = sign_file(plain, out, chain_of("vendor"), certificate("vendor").key);
    std::remove(plain.c_str());
    if (!signed_ok)
        throw std::runtime_error("osslsigncode could not sign " + name);
    return files_[name] = out;
}

std::string SignedFixtures::signed_by_chinese_publisher() { return sign_with("chinese", "chinese"); }
std::string SignedFixtures::signed_by_revoked_signer() { return sign_with("revoked", "revoked"); }

std::string SignedFixtures::revocation_list()
{
    if (auto found = files_.find("crl"); found != files_.end())
        return found->second;
    std::string crl =
        maker_.revocation_list("root", root(), {certificate("revoked").cert, certificate("revoked_expired").cert});
    if (crl.empty())
        throw std::runtime_error("could not make the revocation list");
    return files_["crl"] = crl;
}

std::string SignedFixtures::trusted_ca_with_revocations()
{
    const std::string bundle = dir_.file("root_and_crl.pem");
    if (!concatenate(trusted_ca(), revocation_list(), bundle))
        throw std::runtime_error("could not write " + bundle);
    return bundle;
}

std::string SignedFixtures::with_byte_flipped(const std::string& source, const std::string& name, size_t offset)
{
    std::vector<uint8_t> bytes = read_bytes(source);
    if (offset >= bytes.size())
        throw std::runtime_error("offset outside " + source);
    bytes[offset] ^= 0x01;
    const std::string out = dir_.file(name);
    write_bytes(out, bytes);
    return out;
}

} // namespace sigtest
