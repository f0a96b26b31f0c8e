// The PE layout reader on images whose headers lie: each case changes one
// field of an otherwise sound image and must be answered with "not a PE
// image", never with a layout that points outside the file.
#include "platform/pe_image.h"

#include "pe_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Must match where the fixture's DOS header says the PE header starts; the offsets below all build
// on it.
constexpr size_t kPeHeader = 0x80;
// The optional header follows the 4-byte PE signature and the 20-byte file header, hence 24.
constexpr size_t kOptional = kPeHeader + 24;
constexpr size_t kTable = sigtest::kImageSize;   // where the test's certificate table starts

// Writes v little-endian in place, so 0x00020200 becomes the bytes 00 02 02 00. It never grows the
// buffer: at + 4 must not exceed b.size().
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one. The
// certificate entry has index 4 at 8 bytes each, so 96 + 32 = 128 and 112 + 32 = 144.
size_t cert_entry(bool pe32_plus) { return kOptional + (pe32_plus ? 144 : 128); }
// Sixteen directories of 8 bytes end the optional header: 96 + 128 = 224 or 112 + 128 = 240, where
// the section table begins.
size_t first_section(bool pe32_plus) { return kOptional + (pe32_plus ? 240 : 224); }

// A fixture image with a one-entry certificate table of 16 bytes at its end.
std::vector<uint8_t> image_with_table(bool pe32_plus)
{
    std::vector<uint8_t> b = sigtest::make_pe_image(pe32_plus);
    // Room for an 8-byte entry header and 8 bytes of content; the content keeps the 0xAB fill.
    b.resize(kTable + 16, 0xAB);
    put32(b, kTable, 16);
    put32(b, kTable + 4, 0x00020200);   // revision 2.0, PKCS#7 SignedData
    // Unlike the other directories, this one holds a file offset and not a virtual address, so
    // kTable goes in unchanged.
    put32(b, cert_entry(pe32_plus), kTable);
    put32(b, cert_entry(pe32_plus) + 4, 16);
    return b;
}

// The source ends with this call, so this serves tests that need just the layout. Tests that go on
// to read_certificates keep a source of their own.
std::optional<platform::PeLayout> layout_of(const std::vector<uint8_t>& bytes)
{
    platform::MemorySource source(bytes);
    return platform::parse_pe_layout(source);
}

TEST(PeLayout, SoundImagesParseWithTheHashSkippingChecksumEntryAndTable)
{
    for (bool pe32_plus : {false, true}) {
        auto layout = layout_of(image_with_table(pe32_plus));
        ASSERT_TRUE(layout) << pe32_plus;
        EXPECT_EQ(layout->pe32_plus, pe32_plus);
        EXPECT_EQ(layout->sections.size(), 2u);
        uint64_t hashed = 0, expected_next = 0;
        for (const auto& r : layout->hashed_ranges) {
            // Ranges must come in file order without overlap. With the end at kTable and the sum
            // below, this leaves exactly 12 bytes unhashed before the table.
            EXPECT_GE(r.offset, expected_next);
            hashed += r.length;
            expected_next = r.offset + r.length;
        }
        EXPECT_EQ(expected_next, kTable);
        EXPECT_EQ(hashed, kTable - 4 - 8) << "all but CheckSum and the directory entry";
    }
}

struct Mutation {
    const char* name;
    std::function<void(std::vector<uint8_t>&, bool pe32_plus)> apply;
};

// Test names carry the case; gtest need not print its bytes.
void PrintTo(const Mutation& c, std::ostream* os) { *os << c.name; }

// Each case must leave the rest of the image sound, or another check could reject it first. Values
// are also picked to catch 32-bit arithmetic: a new header at 0xFFFFFFF0 plus 24 would wrap to 8,
// and a table size of 0xFFFFFFF8 is still a multiple of 8, so alignment is not what is wrong with
// it. Four directories are one too few, since the certificate entry has index 4.
const Mutation kMutations[] = {
    {"Empty", [](auto& b, bool) { b.clear(); }},
    {"NoMzSignature", [](auto& b, bool) { b[0] = 'Z'; }},
    {"NewHeaderPastEnd", [](auto& b, bool) { put32(b, 0x3C, 0xFFFFFFF0); }},
    {"NewHeaderInsideDosHeader", [](auto& b, bool) { put32(b, 0x3C, 0x10); }},
    {"NoPeSignature", [](auto& b, bool) { b[kPeHeader + 1] = 'X'; }},
    {"UnknownOptionalMagic", [](auto& b, bool) { b[kOptional] = 0x07; }},
    {"OptionalHeaderTooSmallForCertificateEntry", [](auto& b, bool) { b[kPeHeader + 20] = 96; }},
    {"OptionalHeaderLargerThanFile", [](auto& b, bool) { b[kPeHeader + 20] = 0xFF; b[kPeHeader + 21] = 0xFF; }},
    {"TooFewDirectories", [](auto& b, bool p) { put32(b, kOptional + (p ? 108 : 92), 4); }},
    {"MoreDirectoriesThanTheHeaderHolds", [](auto& b, bool p) { put32(b, kOptional + (p ? 108 : 92), 0xFFFFFFFF); }},
    {"HeadersSizeBeyondFile", [](auto& b, bool) { put32(b, kOptional + 60, 0x7FFFFFFF); }},
    {"HeadersSizeSmallerThanHeaders", [](auto& b, bool) { put32(b, kOptional + 60, 0x40); }},
    {"TooManySections", [](auto& b, bool) { b[kPeHeader + 6] = 0xFF; b[kPeHeader + 7] = 0xFF; }},
    {"SectionDataPastEnd", [](auto& b, bool p) { put32(b, first_section(p) + 16, 0x10000); }},
    {"SectionDataWrapsAround", [](auto& b, bool p) {
         // In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, which looks like an offset inside the
         // file; the sum must be taken in a wider type.
         put32(b, first_section(p) + 20, 0xFFFFFF00);
         put32(b, first_section(p) + 16, 0x200);
     }},
    {"SectionDataInsideHeaders", [](auto& b, bool p) { put32(b, first_section(p) + 20, 0x10); }},
    {"CertificateOffsetWithoutSize", [](auto& b, bool p) { put32(b, cert_entry(p) + 4, 0); }},
    {"CertificateSizeWithoutOffset", [](auto& b, bool p) { put32(b, cert_entry(p), 0); }},
    {"CertificateTablePastEnd", [](auto& b, bool p) { put32(b, cert_entry(p) + 4, 0xFFFFFFF8); }},
    {"CertificateTableNotAtEnd", [](auto& b, bool) { b.resize(b.size() + 8, 0); }},
    {"CertificateTableUnaligned", [](auto& b, bool p) {
         // Pushes the table back by one byte and points the entry at it. It still ends exactly at
         // the end of the file, so alignment alone is wrong.
         b.insert(b.begin() + kTable, 0);
         put32(b, cert_entry(p), kTable + 1);
     }},
    {"CertificateTableOverlapsSections", [](auto& b, bool p) {
         // The size is chosen so that the table still reaches exactly to the end of the file,
         // which leaves the overlap as the fault.
         put32(b, cert_entry(p), sigtest::kDataOffset);
         put32(b, cert_entry(p) + 4, static_cast<uint32_t>(b.size() - sigtest::kDataOffset));
     }},
    {"TruncatedInSectionTable", [](auto& b, bool p) { b.resize(first_section(p) + 20); }},
    {"TruncatedInSectionData", [](auto& b, bool) { b.resize(sigtest::kDataOffset + 0x100); }},
};

class PeLayoutMutation : public ::testing::TestWithParam<std::tuple<Mutation, bool>> {};

TEST_P(PeLayoutMutation, IsNotAPeImage)
{
    const auto& [mutation, pe32_plus] = GetParam();
    std::vector<uint8_t> bytes = image_with_table(pe32_plus);
    // Without this check a broken fixture would make every mutation pass for the wrong reason.
    ASSERT_TRUE(layout_of(bytes)) << "the unchanged image must parse";
    mutation.apply(bytes, pe32_plus);
    EXPECT_FALSE(layout_of(bytes));
}

INSTANTIATE_TEST_SUITE_P(Headers, PeLayoutMutation,
                         ::testing::Combine(::testing::ValuesIn(kMutations), ::testing::Bool()),
                         [](const auto& info) {
                             // gtest needs unique names of letters, digits and underscores, so the
                             // format is appended: "Empty_Pe32" and "Empty_Pe32Plus".
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Pe32Plus" : "_Pe32");
                         });

TEST(PeCertificates, EntriesAreSplitOnEightByteBoundaries)
{
    std::vector<uint8_t> b = image_with_table(false);
    // A second entry of 13 bytes, padded to 16 by the end of the table.
    b.resize(kTable + 32, 0);
    // The length counts the 8-byte entry header, so 13 leaves 5 bytes of data. The next entry
    // would start at 16 + 13 rounded up to 32, which is the end of the table.
    put32(b, kTable + 16, 13);
    // The low half is the revision 0x0200 and the high half is the type, here 1.
    put32(b, kTable + 20, 0x00010200);
    put32(b, cert_entry(false) + 4, 32);

    platform::MemorySource source(b);
    auto layout = platform::parse_pe_layout(source);
    ASSERT_TRUE(layout);
    auto entries = platform::read_certificates(source, *layout);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].type, platform::kWinCertTypePkcsSignedData);
    EXPECT_EQ((*entries)[0].data.size(), 8u);
    EXPECT_EQ((*entries)[1].type, 1);
    EXPECT_EQ((*entries)[1].data.size(), 5u);
}

TEST(PeCertificates, EntryLengthsThatLieAreRefused)
{
    // 0 would never advance, 7 is shorter than the entry header, 17 is one more than the table
    // holds, and 0xFFFFFFFF rounded up to eight wraps to 0 in 32 bits.
    for (uint32_t length : {0u, 7u, 17u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> b = image_with_table(false);
        put32(b, kTable, length);
        platform::MemorySource source(b);
        auto layout = platform::parse_pe_layout(source);
        // The layout does not depend on entry lengths; they are judged when the entries are read.
        ASSERT_TRUE(layout);
        EXPECT_FALSE(platform::read_certificates(source, *layout)) << length;
    }
}

TEST(PeCertificates, OversizedTableIsNotReadIntoMemory)
{
    std::vector<uint8_t> b = image_with_table(false);
    const uint32_t size = static_cast<uint32_t>(platform::kMaxCertificateTable + 8);
    b.resize(kTable + size, 0);
    // One entry fills the whole table, so its length is consistent and the table's size is the
    // reason left to refuse it.
    put32(b, kTable, size);
    put32(b, cert_entry(false) + 4, size);
    platform::MemorySource source(b);
    auto layout = platform::parse_pe_layout(source);
    ASSERT_TRUE(layout);
    EXPECT_FALSE(platform::read_certificates(source, *layout));
}

} // namespace
