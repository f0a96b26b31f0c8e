// Feeds the SOCKS5 server handshake arbitrary bytes in arbitrary pieces: it
// must never read past its input, consume more than it was given, or answer
// with more than one message per step.
#include "relays/core/socks5_server_handshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets the piece size, so messages split anywhere.
    size_t piece = data[0] % 16 + 1;
    relays::Socks5ServerHandshake handshake("user", "password");
    std::string buffer;
    for (size_t i = 1; i < size; i += piece) {
        size_t count = size - i < piece ? size - i : piece;
        buffer.append(reinterpret_cast<const char*>(data + i), count);
        for (;;) {
            relays::ServerStep step = handshake.step(buffer);
            if (step.consumed > buffer.size() || step.output.size() > 10)
                std::abort();
            if (step.outcome == relays::ServerStep::Outcome::need_more) {
                if (buffer.size() > relays::Socks5ServerHandshake::kLongestMessage)
                    std::abort();  // a whole message was there but not taken
                break;
            }
            buffer.erase(0, step.consumed);
            if (step.outcome == relays::ServerStep::Outcome::request) {
                if (handshake.target().host.empty())
                    std::abort();
                return 0;
            }
            if (step.outcome == relays::ServerStep::Outcome::refused)
                return 0;
        }
    }
    return 0;
}
