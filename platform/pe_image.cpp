/*
 * Finds the parts of a PE file that matter for its signature: the checksum field, the certificate
 * directory entry, the section data, the certificate table and the ranges to hash. parse_pe_layout
 * runs the steps in a fixed order, since later ones rely on offsets that earlier ones have
 * checked, and it returns nothing when one of them refuses. read_certificates then splits the
 * table that the layout describes into entries. File bytes come through a ByteSource, here memory
 * or a file descriptor, whose read_at fills the whole request or fails.
 */
#include "platform/pe_image.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Offsets fixed by the PE format.
constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNewHeaderPointer = 0x3C;   // e_lfanew
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
// This offset and the next are the same in PE32 and PE32+, whose layouts drift apart only further
// on.
constexpr uint64_t kChecksumInOptional = 64;
constexpr uint64_t kHeadersSizeInOptional = 60;
// Counted from zero, so a file needs at least five directory entries to have this one.
constexpr uint32_t kCertificateDirectory = 4;
constexpr uint64_t kDirectoryEntrySize = 8;
constexpr uint16_t kMaxSections = 96;           // the loader's own limit

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool read_u16(const ByteSource& src, uint64_t offset, uint16_t& value)
{
    uint8_t b[2];
    if (!src.read_at(offset, b))
        return false;
    value = le16(b);
    return true;
}

bool read_u32(const ByteSource& src, uint64_t offset, uint32_t& value)
{
    uint8_t b[4];
    if (!src.read_at(offset, b))
        return false;
    value = le32(b);
    return true;
}

// `offset + length` lies inside a file of `size` bytes, without overflow.
bool fits(uint64_t offset, uint64_t length, uint64_t size)
{
    // The first test keeps the subtraction from wrapping. With offset 10, length 5 and size 12,
    // only 2 bytes remain and the answer is false.
    return offset <= size && length <= size - offset;
}

struct OptionalHeader {
    uint64_t start = 0;
    uint16_t size = 0;
    bool pe32_plus = false;
};

bool read_optional_header(const ByteSource& src, OptionalHeader& opt, uint16_t& section_count)
{
    uint16_t mz = 0;
    uint32_t pe_offset = 0;
    // The file must begin with the letters MZ, which read as 0x5A4D because le16 takes the low
    // byte first.
    if (src.size() < kDosHeaderSize || !read_u16(src, 0, mz) || mz != 0x5A4D ||
        !read_u32(src, kNewHeaderPointer, pe_offset) || pe_offset < kDosHeaderSize)
        return false;
    uint8_t coff[4 + kCoffHeaderSize];
    if (!src.read_at(pe_offset, coff) || coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0)
        return false;
    // The COFF header follows the four signature bytes, hence the 4 in both offsets.
    section_count = le16(coff + 4 + 2);
    opt.size = le16(coff + 4 + 16);
    opt.start = uint64_t{pe_offset} + sizeof coff;
    uint16_t magic = 0;
    if (!read_u16(src, opt.start, magic) || (magic != kMagicPe32 && magic != kMagicPe32Plus))
        return false;
    opt.pe32_plus = magic == kMagicPe32Plus;
    // The size is the file's own claim, so it is checked against the real length before the
    // section table is located by it.
    return fits(opt.start, opt.size, src.size());
}

bool read_directory_fields(const ByteSource& src, const OptionalHeader& opt, PeLayout& layout)
{
    // NumberOfRvaAndSizes and the directories sit after the fields whose
    // width differs between PE32 and PE32+.
    const uint64_t count_offset = opt.pe32_plus ? 108 : 92;
    const uint64_t directories = count_offset + 4;
    // For PE32 the count is at 92, the directories start at 96 and this entry is at 96 + 4 * 8 =
    // 128, so the optional header needs at least 136 bytes. For PE32+ the figures are 108, 112,
    // 144 and 152.
    const uint64_t cert_entry = directories + kCertificateDirectory * kDirectoryEntrySize;
    uint32_t directory_count = 0;
    if (opt.size < cert_entry + kDirectoryEntrySize || !read_u32(src, opt.start + count_offset, directory_count) ||
        directory_count <= kCertificateDirectory || directories + uint64_t{directory_count} * kDirectoryEntrySize > opt.size)
        return false;

    uint32_t headers_size = 0, cert_offset = 0, cert_size = 0;
    if (!read_u32(src, opt.start + kHeadersSizeInOptional, headers_size) ||
        !read_u32(src, opt.start + cert_entry, cert_offset) || !read_u32(src, opt.start + cert_entry + 4, cert_size))
        return false;
    layout.pe32_plus = opt.pe32_plus;
    layout.checksum_offset = opt.start + kChecksumInOptional;
    layout.cert_entry_offset = opt.start + cert_entry;
    layout.headers_size = headers_size;
    // The directory holds a file offset here, not an address; an empty
    // entry means unsigned, a half-empty one contradicts itself.
    if ((cert_offset == 0) != (cert_size == 0))
        return false;
    layout.cert_table = {cert_offset, cert_size};
    return true;
}

bool read_sections(const ByteSource& src, const OptionalHeader& opt, uint16_t count, PeLayout& layout)
{
    if (count > kMaxSections)
        return false;
    const uint64_t table = opt.start + opt.size;
    // The table must lie inside the file and also inside the declared headers; three sections take
    // 120 bytes.
    if (!fits(table, count * kSectionHeaderSize, src.size()) || table + count * kSectionHeaderSize > layout.headers_size)
        return false;
    std::vector<uint8_t> headers(count * kSectionHeaderSize);
    if (!src.read_at(table, headers))
        return false;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* h = headers.data() + i * kSectionHeaderSize;
        PeSection section{le32(h + 20), le32(h + 16)};   // PointerToRawData, SizeOfRawData
        // A section with no raw data, such as one for zero-initialized memory, occupies nothing in
        // the file, so its offset is ignored.
        if (section.raw_size == 0)
            continue;
        // Raw data that begins below headers_size would overlap the headers.
        if (section.raw_offset < layout.headers_size || !fits(section.raw_offset, section.raw_size, src.size()))
            return false;
        layout.sections.push_back(section);
    }
    // The section table need not list sections in file order, so they are put in that order here.
    std::sort(layout.sections.begin(), layout.sections.end(),
              [](const PeSection& a, const PeSection& b) { return a.raw_offset < b.raw_offset; });
    return true;
}

// The end of the image proper: headers and every section's raw data.
uint64_t image_end(const PeLayout& layout)
{
    uint64_t end = layout.headers_size;
    for (const auto& s : layout.sections)
        end = std::max(end, s.raw_offset + s.raw_size);
    return end;
}

bool place_certificate_table(uint64_t file_size, PeLayout& layout)
{
    // An unsigned file has no table to place.
    if (layout.cert_table.length == 0)
        return true;
    const ByteRange& t = layout.cert_table;
    // The table must be aligned to 8, begin after the image and run to the last byte of the file.
    // In a file of 10,000 bytes, a table of 1,024 has to start at 8,976.
    return t.offset % 8 == 0 && t.offset >= image_end(layout) && fits(t.offset, t.length, file_size) &&
           t.offset + t.length == file_size;
}

// Leaves out the checksum, the certificate directory entry and the table itself. For a PE32
// optional header at 152, the ranges are 0 to 216, 220 to 280, and 288 to the end. The
// subtractions cannot wrap: the entry lies within the optional header, headers_size covers that
// header, and the end is never below headers_size. This must therefore run after the other checks
// of parse_pe_layout.
void set_hashed_ranges(uint64_t file_size, PeLayout& layout)
{
    const uint64_t end = layout.cert_table.length ? layout.cert_table.offset : file_size;
    const uint64_t checksum_end = layout.checksum_offset + 4;
    const uint64_t entry_end = layout.cert_entry_offset + kDirectoryEntrySize;
    layout.hashed_ranges = {
        {0, layout.checksum_offset},
        {checksum_end, layout.cert_entry_offset - checksum_end},
        {entry_end, end - entry_end},
    };
}

} // namespace

bool MemorySource::read_at(uint64_t offset, std::span<uint8_t> out) const
{
    if (!fits(offset, out.size(), bytes_.size()))
        return false;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

// Only a regular file makes the source valid. The size is taken once, so bytes appended later stay
// out of reach. The descriptor is not closed here.
FdSource::FdSource(int fd) : fd_(fd)
{
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size_ = static_cast<uint64_t>(st.st_size);
        valid_ = true;
    }
}

bool FdSource::read_at(uint64_t offset, std::span<uint8_t> out) const
{
    if (!valid_ || !fits(offset, out.size(), size_))
        return false;
    size_t done = 0;
    while (done < out.size()) {
        // pread leaves the descriptor's file position alone and may return less than asked, so the
        // loop continues from what has arrived.
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, for instance because it shrank after its size was
        // taken.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<PeLayout> parse_pe_layout(const ByteSource& source)
{
    OptionalHeader opt;
    uint16_t section_count = 0;
    PeLayout layout;
    if (!read_optional_header(source, opt, section_count) || !read_directory_fields(source, opt, layout))
        return std::nullopt;
    // The headers must at least hold everything read so far.
    if (layout.headers_size < opt.start + opt.size || layout.headers_size > source.size())
        return std::nullopt;
    if (!read_sections(source, opt, section_count, layout) || !place_certificate_table(source.size(), layout))
        return std::nullopt;
    set_hashed_ranges(source.size(), layout);
    return layout;
}

std::optional<std::vector<PeCertificate>> read_certificates(const ByteSource& source, const PeLayout& layout)
{
    const ByteRange& t = layout.cert_table;
    // The limit is applied before the table is allocated, as its length comes from the file.
    if (t.length == 0 || t.length > kMaxCertificateTable)
        return std::nullopt;
    std::vector<uint8_t> table(t.length);
    if (!source.read_at(t.offset, table))
        return std::nullopt;

    std::vector<PeCertificate> entries;
    uint64_t pos = 0;
    // Rounding can carry pos beyond the end: a single entry of 13 bytes in a table of 13 moves it
    // to 16, which also ends the loop.
    while (pos < table.size()) {
        if (table.size() - pos < 8)
            return std::nullopt;
        const uint8_t* h = table.data() + pos;
        const uint32_t length = le32(h);
        // The length counts the entry's own 8-byte header, so 8 means an entry without data, and a
        // smaller value would make the data range below run backwards.
        if (length < 8 || length > table.size() - pos)
            return std::nullopt;
        PeCertificate entry;
        entry.revision = le16(h + 4);
        entry.type = le16(h + 6);
        entry.data.assign(h + 8, h + length);
        entries.push_back(std::move(entry));
        // Entries start on 8-byte boundaries; the last one may end unpadded.
        pos += (uint64_t{length} + 7) & ~uint64_t{7};
    }
    return entries;
}

} // namespace platform
