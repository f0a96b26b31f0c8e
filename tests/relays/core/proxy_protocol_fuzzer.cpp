// Any bytes at the PROXY protocol header parser: it must never read past
// them, never claim more bytes than it was given, and give the same verdict
// for a header however much of what follows comes with it.
#include "relays/core/proxy_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    relays::ProxyHeaderParse parse = relays::parse_proxy_header(bytes);
    using Status = relays::ProxyHeaderParse::Status;
    if (parse.status == Status::complete) {
        if (parse.length == 0 || parse.length > size || parse.length > relays::kMostProxyHeaderBytes)
            std::abort();
        relays::ProxyHeaderParse alone = relays::parse_proxy_header(bytes.substr(0, parse.length));
        if (alone.status != Status::complete || alone.length != parse.length)
            std::abort();
    }
    // An incomplete header is never longer than the bound allows.
    if (parse.status == Status::incomplete && size >= relays::kMostProxyHeaderBytes)
        std::abort();
    return 0;
}
