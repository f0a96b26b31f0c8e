#pragma once

#include <optional>
#include <string>

// Reading a secret that the parent handed over through an inherited pipe.
namespace relays::programs {

// The longest secret taken from a descriptor; more is refused.
inline constexpr size_t kSecretLimit = 4096;

// Everything readable from `fd` up to its end, then closes it. Empty when
// `fd` is not open, a read fails or more than kSecretLimit bytes arrive.
std::optional<std::string> read_secret_descriptor(int fd);

} // namespace relays::programs
