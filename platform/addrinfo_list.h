#pragma once

#include <netdb.h>

#include <memory>

// The list getaddrinfo returns, freed with freeaddrinfo when it goes.
namespace platform {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

} // namespace platform
