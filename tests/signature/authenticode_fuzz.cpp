// Feeds arbitrary bytes through the PE reader and the Authenticode parser
// and checks, as far as a file alone allows: the image hash and the
// signature over the signed content.
#include "platform/authenticode.h"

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
    }
    return 0;
}
