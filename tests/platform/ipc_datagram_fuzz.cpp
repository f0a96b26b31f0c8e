// Fuzzes the decoder of cross-process datagrams: whatever it accepts must
// be within the limits and encode back to exactly the bytes it came from.
#include "platform/ipc/wire_format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace platform::ipc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
    const auto message = decode_datagram(input);
    if (!message)
        return 0;
    if (size > max_datagram_bytes || message->data.size() > max_copy_data_bytes || message->target == 0)
        std::abort();
    const auto again = encode_datagram(*message);
    if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0)
        std::abort();
    return 0;
}
