#include "pe_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace sigtest {
namespace {

class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u16(size_t at, uint16_t v) { put(at, v, 2); }
    void u32(size_t at, uint32_t v) { put(at, v, 4); }
    void u64(size_t at, uint64_t v) { put(at, v, 8); }
    void text(size_t at, const char* s) { std::memcpy(out_.data() + at, s, std::strlen(s)); }

private:
    void put(size_t at, uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    std::vector<uint8_t>& out_;
};

constexpr size_t kPeHeader = 0x80;
constexpr size_t kOptional = kPeHeader + 24;

void write_section(Writer& w, size_t at, const char* name, uint32_t address, uint32_t raw, uint32_t flags)
{
    w.text(at, name);
    w.u32(at + 8, 0x200);      // VirtualSize
    w.u32(at + 12, address);   // VirtualAddress
    w.u32(at + 16, 0x200);     // SizeOfRawData
    w.u32(at + 20, raw);       // PointerToRawData
    w.u32(at + 36, flags);
}

} // namespace

std::vector<uint8_t> make_pe_image(bool pe32_plus)
{
    std::vector<uint8_t> image(kImageSize, 0);
    Writer w(image);
    w.text(0, "MZ");
    w.u32(0x3C, kPeHeader);
    w.text(0x40, "This program cannot be run in DOS mode.");

    const uint16_t optional_size = pe32_plus ? 240 : 224;
    w.text(kPeHeader, "PE");
    w.u16(kPeHeader + 4, pe32_plus ? 0x8664 : 0x014C);   // Machine
    w.u16(kPeHeader + 6, 2);                             // NumberOfSections
    w.u32(kPeHeader + 8, 0x5F000000);                    // TimeDateStamp
    w.u16(kPeHeader + 20, optional_size);
    w.u16(kPeHeader + 22, pe32_plus ? 0x0022 : 0x0102);  // executable image

    w.u16(kOptional, pe32_plus ? 0x20B : 0x10B);
    w.u32(kOptional + 4, 0x200);     // SizeOfCode
    w.u32(kOptional + 8, 0x200);     // SizeOfInitializedData
    w.u32(kOptional + 16, 0x1000);   // AddressOfEntryPoint
    w.u32(kOptional + 20, 0x1000);   // BaseOfCode
    if (pe32_plus) {
        w.u64(kOptional + 24, 0x140000000);
    } else {
        w.u32(kOptional + 24, 0x2000);       // BaseOfData
        w.u32(kOptional + 28, 0x400000);     // ImageBase
    }
    w.u32(kOptional + 32, 0x1000);   // SectionAlignment
    w.u32(kOptional + 36, 0x200);    // FileAlignment
    w.u16(kOptional + 40, 6);        // OS version
    w.u16(kOptional + 48, 6);        // subsystem version
    w.u32(kOptional + 56, 0x3000);   // SizeOfImage
    w.u32(kOptional + 60, 0x200);    // SizeOfHeaders
    w.u16(kOptional + 68, 3);        // console subsystem
    w.u16(kOptional + 70, 0x8140);   // DllCharacteristics
    if (pe32_plus) {
        w.u64(kOptional + 72, 0x100000);
        w.u64(kOptional + 80, 0x1000);
        w.u64(kOptional + 88, 0x100000);
        w.u64(kOptional + 96, 0x1000);
        w.u32(kOptional + 108, 16);  // NumberOfRvaAndSizes
    } else {
        w.u32(kOptional + 72, 0x100000);
        w.u32(kOptional + 76, 0x1000);
        w.u32(kOptional + 80, 0x100000);
        w.u32(kOptional + 84, 0x1000);
        w.u32(kOptional + 92, 16);
    }

    const size_t sections = kOptional + optional_size;
    write_section(w, sections, ".text", 0x1000, kTextOffset, 0x60000020);
    write_section(w, sections + 40, ".data", 0x2000, kDataOffset, 0xC0000040);

    // ret, then recognisable filler so that code and data differ.
    image[kTextOffset] = 0xC3;
    for (size_t i = 1; i < 0x200; ++i) {
        image[kTextOffset + i] = static_cast<uint8_t>(0x90);
        image[kDataOffset + i] = static_cast<uint8_t>(i * 7);
    }
    return image;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace sigtest
