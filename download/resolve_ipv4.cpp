/*
 * Hands the host's bytes to the platform's lookup and wraps its dotted answer, or returns an empty
 * string without one.
 */
#include "download/resolve_ipv4.h"

#include "platform/name_lookup.h"

namespace util {

GbkString resolve_ipv4(const GbkString& host)
{
    std::optional<std::string> dotted = platform::lookup_ipv4(std::string(bytes_of(host)));
    return dotted ? GbkString(dotted->data(), dotted->size()) : GbkString();
}

} // namespace util
