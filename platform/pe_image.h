#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Reads the layout of a PE (Portable Executable) image as far as code-signature
// checks need it. The input is treated as hostile: every offset and size is
// checked against the file before it is used, and a file whose headers
// contradict themselves or the file size is not a PE image here. The free
// functions are reentrant; a source is read by one thread at a time.
namespace platform {

// Random access to the bytes of an image. Implementations are used from one
// thread at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the range is not wholly inside.
    virtual bool read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
};

// An image held in memory (borrowed, not copied).
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read_at(uint64_t offset, std::span<uint8_t> out) const override;

private:
    std::span<const uint8_t> bytes_;
};

// An image read with pread() from an open descriptor (borrowed, not closed).
// The size is taken once, so a file that shrinks later fails its reads
// instead of yielding short data.
class FdSource : public ByteSource {
public:
    explicit FdSource(int fd);
    bool valid() const { return valid_; }
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, std::span<uint8_t> out) const override;

private:
    int fd_;
    uint64_t size_ = 0;
    bool valid_ = false;
};

struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

struct PeSection {
    uint64_t raw_offset = 0;
    uint64_t raw_size = 0;
};

struct PeLayout {
    bool pe32_plus = false;
    uint64_t checksum_offset = 0;       // the 4-byte CheckSum field
    uint64_t cert_entry_offset = 0;     // the 8-byte certificate-table directory entry
    uint64_t headers_size = 0;          // SizeOfHeaders
    std::vector<PeSection> sections;    // those with raw data, in file order
    // The certificate table (attribute certificates); length 0 when unsigned.
    ByteRange cert_table;
    // What the Authenticode image hash covers, in order: the whole file up
    // to the certificate table, less the CheckSum field and the
    // certificate-table directory entry.
    std::vector<ByteRange> hashed_ranges;
};

// The layout of the image, or nothing when it is not a well-formed PE file.
// A certificate table must lie after the headers and sections, start on an
// 8-byte boundary and end exactly at the end of the file (nothing may be
// appended after a signature).
std::optional<PeLayout> parse_pe_layout(const ByteSource& source);

// One WIN_CERTIFICATE entry of the certificate table.
struct PeCertificate {
    uint16_t revision = 0;
    uint16_t type = 0;
    std::vector<uint8_t> data;          // bCertificate, padding included
};

// Largest certificate table read into memory. Real tables with a nested
// signature and full chains stay well below it.
inline constexpr uint64_t kMaxCertificateTable = 4u << 20;

// The entries of the certificate table, or nothing when the table is
// missing, too large or its entries overrun it.
std::optional<std::vector<PeCertificate>> read_certificates(const ByteSource& source, const PeLayout& layout);

inline constexpr uint16_t kWinCertRevision2 = 0x0200;
inline constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;

} // namespace platform
