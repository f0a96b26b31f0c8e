// Feeds arbitrary bytes through the PE reader and the Authenticode parser
// and checks, as far as a file alone allows: the image hash, the signature
// over the signed content and the timestamps on it (against a trust store
// that cannot be loaded, so that only their parsing and digests are tried).
#include "platform/authenticode.h"
#include "platform/authenticode_timestamp.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    platform::MemorySource source(std::span<const uint8_t>(data, size));
    if (auto layout = platform::parse_pe_layout(source))
        platform::read_certificates(source, *layout);
    if (auto image = platform::parse_signed_image(source)) {
        platform::image_digest_matches(source, *image);
        platform::signature_verifies(*image);
        platform::signer_subject(*image);
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(image->pkcs7.get());
        if (sk_PKCS7_SIGNER_INFO_num(signers) > 0)
            platform::trusted_timestamp_times(sk_PKCS7_SIGNER_INFO_value(signers, 0), image->pkcs7->d.sign->cert,
                                              {"/nonexistent/authorities.pem", "", ""}, 0x7FFFFFFF);
    }
    return 0;
}
