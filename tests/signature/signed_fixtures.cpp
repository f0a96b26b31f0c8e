/*
 * Builds signing test files on demand in one temporary folder. The signed_* getters go through
 * sign_with(), which gets its signer from certificate(), writes a fresh unsigned image and signs
 * it; certificate() in turn makes the issuer first when that is still missing. Finished
 * certificates and signed files are remembered in two maps, so repeated calls give the same path.
 * A certificate or signature that cannot be made throws runtime_error.
 */
#include "signed_fixtures.h"

#include "pe_fixture.h"

#include <stdexcept>

namespace sigtest {

// dir_ is declared before maker_ in the class, so the folder is already constructed when maker_
// receives it. Swapping the two members would break this.
SignedFixtures::SignedFixtures() : maker_(dir_) {}

const CertificateMaker::KeyPair& SignedFixtures::root()
{
    return certificate("root");
}

std::string SignedFixtures::trusted_ca()
{
    return root().cert;
}

// Every certificate a fixture needs, made once.
const CertificateMaker::KeyPair& SignedFixtures::certificate(const std::string& name)
{
    // Callers hold the returned reference while further certificates are made. That works because
    // std::map keeps references to its entries valid when others are inserted.
    if (auto found = keys_.find(name); found != keys_.end())
        return found->second;
    // The same name as kVendorPublisher with its parts in reverse order, so the two must change
    // together. Several certificates share it so that the publisher matches and something else,
    // such as issuer, dates, purpose or revocation, sets them apart.
    const std::string vendor = "/C=CN/O=Vendor Ltd/CN=Vendor Ltd";
    KeyPair made;
    if (name == "root")
        made = maker_.make_root(name, "/CN=QUpdate Test Root");
    else if (name == "other_root")
        made = maker_.make_root(name, "/CN=Somebody Else's Root");
    else if (name == "intermediate")
        made = maker_.issue(name, root(), "/CN=QUpdate Test Intermediate", "intermediate");
    else if (name == "vendor")
        made = maker_.issue(name, root(), vendor);
    else if (name == "other_publisher")
        made = maker_.issue(name, root(), "/C=CN/O=Other Ltd/CN=Other Ltd");
    else if (name == "vendor_from_other_root")
        made = maker_.issue(name, certificate("other_root"), vendor);
    else if (name == "vendor_from_intermediate")
        made = maker_.issue(name, certificate("intermediate"), vendor);
    else if (name == "expired")
        made = maker_.issue(name, root(), vendor, "signer", -400, -10);
    else if (name == "not_yet_valid")
        made = maker_.issue(name, root(), vendor, "signer", 10, 400);
    else if (name == "chinese")
        made = maker_.issue(name, root(), "/C=CN/O=奇点软件有限公司/CN=奇点软件");
    else if (name == "revoked")
        made = maker_.issue(name, root(), vendor);
    else if (name == "server")
        made = maker_.issue(name, root(), vendor, "server");
    // A name that no branch knows ends here too, since made is still empty. Throwing before the
    // insertion keeps failed attempts out of keys_.
    if (made.cert.empty())
        throw std::runtime_error("could not make certificate " + name);
    return keys_[name] = made;
}

std::string SignedFixtures::unsigned_image(bool pe32_plus)
{
    const std::string path = dir_.file(pe32_plus ? "unsigned64.exe" : "unsigned32.exe");
    // Not cached: every call writes the image again at the same path, including the calls made by
    // sign_with().
    if (!write_bytes(path, make_pe_image(pe32_plus)))
        throw std::runtime_error("could not write " + path);
    return path;
}

std::string SignedFixtures::sign_with(const std::string& name, const std::string& cert_name, bool pe32_plus,
                                      const std::string& digest)
{
    // The name alone is the cache key, so each combination of certificate, image width and digest
    // needs a name of its own. "signed32" and "sha1" both use the vendor's certificate but differ
    // in digest.
    if (auto found = files_.find(name); found != files_.end())
        return found->second;
    const KeyPair& signer = certificate(cert_name);
    std::string chain = signer.cert;
    // trusted_ca() holds only the root, so the intermediate has to travel with the signature to
    // link the signer to it. The signer's own certificate goes first.
    if (cert_name == "vendor_from_intermediate") {
        chain = dir_.file("chain.pem");
        concatenate(signer.cert, certificate("intermediate").cert, chain);
    }
    const std::string out = dir_.file(name + ".exe");
    if (!sign_file(unsigned_image(pe32_plus), out, chain, signer.key, digest))
        throw std::runtime_error("osslsigncode could not sign " + name);
    return files_[name] = out;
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
std::string SignedFixtures::signed_expired() { return sign_with("expired", "expired"); }
std::string SignedFixtures::signed_not_yet_valid() { return sign_with("not_yet_valid", "not_yet_valid"); }
std::string SignedFixtures::signed_for_servers() { return sign_with("server", "server"); }
std::string SignedFixtures::signed_with_sha1() { return sign_with("sha1", "vendor", false, "sha1"); }

std::string SignedFixtures::signed_by_chinese_publisher() { return sign_with("chinese", "chinese"); }
std::string SignedFixtures::signed_by_revoked_signer() { return sign_with("revoked", "revoked"); }

std::string SignedFixtures::revocation_list()
{
    // Shares files_ with the signed images, so no image may be given the name "crl".
    if (auto found = files_.find("crl"); found != files_.end())
        return found->second;
    std::string crl = maker_.revocation_list("root", root(), certificate("revoked").cert);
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
    // Flipping the lowest bit always changes the byte, for example 0x50 to 0x51. The copy lands in
    // the same folder as the fixtures, so a name such as "signed32.exe" would overwrite a cached
    // one.
    bytes[offset] ^= 0x01;
    const std::string out = dir_.file(name);
    write_bytes(out, bytes);
    return out;
}

} // namespace sigtest
