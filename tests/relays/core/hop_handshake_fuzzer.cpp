// Feeds one kind of proxy handshake (QU_HOP_KIND) arbitrary answers in
// arbitrary pieces: it must never read past its input, consume more than it
// was given, or keep more than a bounded answer without deciding.
#include "relays/core/hop_handshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t piece = data[0] % 32 + 1;
    relays::Hop hop{relays::HopKind::QU_HOP_KIND, "127.0.0.1", 1080, std::nullopt};
    if (data[1] & 1)
        hop.login = relays::Login{"user", "password"};
    relays::Target next{relays::Target::Kind::domain, "example.test", 443};
    if (data[1] & 2)
        next = relays::Target{relays::Target::Kind::ipv4, "192.0.2.1", 443};
    auto handshake = relays::make_hop_handshake(hop, next);
    relays::HopStep step = handshake->start();
    std::string buffer;
    size_t offset = 2;
    for (;;) {
        if (step.consumed > buffer.size())
            std::abort();
        if (step.outcome == relays::HopStep::Outcome::failed ||
            step.outcome == relays::HopStep::Outcome::established)
            return 0;
        buffer.erase(0, step.consumed);
        if (step.outcome == relays::HopStep::Outcome::need_more || buffer.empty()) {
            if (buffer.size() > 32 * 1024)
                std::abort();
            if (offset >= size)
                return 0;
            size_t count = size - offset < piece ? size - offset : piece;
            buffer.append(reinterpret_cast<const char*>(data + offset), count);
            offset += count;
        }
        step = handshake->step(buffer);
    }
}
