#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sigtest {

// Where the parts of a fixture image lie, for tests that change one byte.
inline constexpr size_t kTimeDateStampOffset = 0x80 + 8;
inline constexpr size_t kTextOffset = 0x200;
inline constexpr size_t kDataOffset = 0x400;
inline constexpr size_t kImageSize = 0x600;

// A small but well-formed Windows console program image: DOS header, PE
// headers (PE32, or PE32+ when `pe32_plus`), a .text and a .data section.
// It is never run; it only has to be a PE file that signers accept.
std::vector<uint8_t> make_pe_image(bool pe32_plus);

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(const std::string& path);

} // namespace sigtest
