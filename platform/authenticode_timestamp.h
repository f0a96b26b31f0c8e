#pragma once

#include "platform/certificate_chain.h"

#include <ctime>
#include <vector>

#include <openssl/pkcs7.h>

// Timestamps on an Authenticode signature: countersignatures by which a
// time-stamping authority vouches that the signature existed at a moment.
// Two forms are read from the signer's unsigned attributes:
//   RFC 3161 (1.3.6.1.4.1.311.3.3.1): a TimeStampToken whose message
//     imprint is the digest of the signer's encrypted digest;
//   Authenticode (countersignature, 1.2.840.113549.1.9.6): a SignerInfo
//     whose messageDigest is that digest and whose signingTime is the moment.
// Reentrant; may be called from any thread.
namespace platform {

// The moments named by the timestamps on `signer_info` that verify: over
// this very signature, with a digest that still resists collisions, signed
// by an authority that chains to `policy` for time stamping at that moment,
// and no later than `now`. Timestamps that fail any of this are left out.
// `certificates` is the signature's certificate set, where Authenticode
// authorities and their intermediates travel.
std::vector<std::time_t> trusted_timestamp_times(PKCS7_SIGNER_INFO* signer_info, STACK_OF(X509) * certificates,
                                                 const TrustPolicy& policy, std::time_t now);

} // namespace platform
