// The pieces of the transfer client that need no peer: the response buffer,
// URL preparation, the libcurl callbacks and IPv4 name lookup.
#include "download/byte_buffer.h"
#include "download/recv_info.h"
#include "download/resolve_ipv4.h"
#include "download/transfer_callbacks.h"
#include "download/url_encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Copies by length and not up to a terminator, so zero bytes in the buffer would be compared too.
std::string contents(const util::ByteBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

TEST(ByteBufferTest, AppendsKeepEarlierBytesAcrossGrowth)
{
    util::ByteBuffer buffer;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to 37 and start over, which adds up to 3635 bytes and forces the
        // buffer to grow many times. The changing letter makes a lost or misplaced chunk visible.
        std::string chunk(static_cast<size_t>(i % 37 + 1), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(buffer.append(chunk.data(), chunk.size()));
        expected += chunk;
    }
    EXPECT_EQ(contents(buffer), expected);
    EXPECT_GE(buffer.capacity(), buffer.size());
}

TEST(ByteBufferTest, CapacityIsTwiceTheNeedRoundedToSixteen)
{
    struct Step {
        size_t append;
        uint32_t capacity_after;
    };
    // 1 byte: 2 → 16; 11 fit; 17 needed → 34 → 48; 48 fit; 49 → 98 → 112.
    const std::vector<Step> steps = {{1, 16}, {10, 16}, {6, 48}, {31, 48}, {1, 112}};
    util::ByteBuffer buffer;
    const std::string source(64, 'x');
    // The buffer is kept from step to step, so each expected capacity depends on the bytes
    // appended before it: 1, 11, 17, 48 and then 49 in all.
    for (const Step& step : steps) {
        ASSERT_TRUE(buffer.append(source.data(), step.append));
        EXPECT_EQ(buffer.capacity(), step.capacity_after) << "after appending " << step.append;
    }
}

TEST(ByteBufferTest, RefusesMissingSourceEmptyChunkAndGrowthPastFourGiB)
{
    util::ByteBuffer buffer;
    const char byte = 'x';
    EXPECT_FALSE(buffer.append(nullptr, 4));
    EXPECT_FALSE(buffer.append(&byte, 0));
    EXPECT_EQ(buffer.data(), nullptr);

    // With 16 bytes held, adding 0xFFFFFFF0 makes exactly 2^32, the first sum that wraps to 0 in
    // 32 bits.
    ASSERT_TRUE(buffer.append("0123456789abcdef", 16));
    // The length is 32-bit: a chunk that would pass 4 GiB must fail before
    // anything is read from it, leaving the buffer as it was.
    EXPECT_FALSE(buffer.append(&byte, size_t(0xFFFFFFF0u)));
    // 2^33 cut to 32 bits is 0, so the chunk length has to be checked at full width before it is
    // narrowed.
    EXPECT_FALSE(buffer.append(&byte, size_t(1) << 33));
    EXPECT_EQ(contents(buffer), "0123456789abcdef");
}

TEST(ByteBufferTest, MoveHandsOverTheMemory)
{
    util::ByteBuffer first;
    ASSERT_TRUE(first.append("abc", 3));
    util::ByteBuffer second(std::move(first));
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(contents(second), "abc");
    util::ByteBuffer third;
    // The target of the assignment already owns memory here, and its old bytes must be replaced,
    // not added to.
    ASSERT_TRUE(third.append("zz", 2));
    third = std::move(second);
    EXPECT_EQ(contents(third), "abc");
}

TEST(UrlEncodeTest, EncodesHighBytesAndSpacesOnly)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // A percent sign is left alone, so an address that is already escaped is not escaped twice:
    // %41 stays %41. Control characters and 0x7F also pass unchanged. The work is done byte by
    // byte, so FF 80 is encoded although it is not valid UTF-8.
    const std::vector<Case> cases = {
        {"a b", "a%20b"},
        {"\xC3\xA9", "%C3%A9"},
        {"x?v=1&y=%41", "x?v=1&y=%41"},
        {"https://h/QXSW_INST_21.exe?v=1700000000", "https://h/QXSW_INST_21.exe?v=1700000000"},
        {"\x7F\x01\t/#", "\x7F\x01\t/#"},
        {"\xFF\x80", "%FF%80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const util::Utf8String encoded = util::url_encode(util::Utf8String(c.input.data(), c.input.size()));
        EXPECT_EQ(std::string(util::bytes_of(encoded)), c.expected) << "input: " << c.input;
    }
}

TEST(ResolveIpv4Test, GivesTheFirstIpv4AddressOrNothing)
{
    struct Case {
        const char* host;
        const char* expected;
    };
    // A failed lookup gives an empty string and no other sign. The .invalid domain is reserved and
    // never resolves, while dotted addresses come back as they were given.
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"10.1.2.3", "10.1.2.3"},
        {"localhost", "127.0.0.1"},
        {"no-such-host.invalid", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(util::resolve_ipv4(util::GbkString(c.host)), util::GbkString(c.expected)) << c.host;
}

TEST(WriteCallbackTest, BufferTakesChunksAndRefusesWhatItCannotHold)
{
    util::ByteBuffer buffer;
    char chunk[] = "hello";
    // Returning fewer bytes than were offered is how a write callback tells libcurl to stop, so a
    // missing buffer ends the transfer.
    EXPECT_EQ(util::write_to_buffer(chunk, 1, 5, nullptr), 0u);
    EXPECT_EQ(util::write_to_buffer(chunk, 1, 5, &buffer), 5u);
    // The result counts bytes, not items: one item of 5 bytes must give 5, because libcurl
    // compares it with size times count.
    EXPECT_EQ(util::write_to_buffer(chunk, 5, 1, &buffer), 5u);
    EXPECT_EQ(contents(buffer), "hellohello");
    // A chunk the buffer cannot take must stop the transfer (0), not vanish.
    EXPECT_EQ(util::write_to_buffer(chunk, 1, size_t(5) << 30, &buffer), 0u);
    EXPECT_EQ(contents(buffer), "hellohello");
}

TEST(WriteCallbackTest, FileReportsWhatReachedIt)
{
    char chunk[8192];
    std::fill(std::begin(chunk), std::end(chunk), 'z');
    EXPECT_EQ(util::write_to_file(chunk, 1, sizeof chunk, nullptr), 0u);

    FILE* memory = ::tmpfile();
    ASSERT_NE(memory, nullptr);
    // The item size is 2 here, so a plain fwrite count would be 4096; the callback has to report
    // 8192 bytes.
    EXPECT_EQ(util::write_to_file(chunk, 2, sizeof chunk / 2, memory), sizeof chunk);
    std::fclose(memory);

    // /dev/full fails every write with "no space": a chunk larger than the
    // stream's buffer goes straight to it and comes back short.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_LT(util::write_to_file(chunk, 1, sizeof chunk, full), sizeof chunk);
    std::fclose(full);
}

// Holds a record with a ten-byte body, made afresh for each test, so every test starts at read
// position 0.
class PostBodyTest : public ::testing::Test {
protected:
    PostBodyTest() { record.post_body = "0123456789"; }

    // Plays libcurl's part: offers size times count bytes of room and keeps only as many as the
    // callback says it filled.
    std::string read(size_t size, size_t count)
    {
        std::string target(size * count, '\0');
        target.resize(util::read_post_body(target.data(), size, count, &record));
        return target;
    }

    util::RecvInfo record;
};

TEST_F(PostBodyTest, ReadsTheBodyInOneChunkThenEnds)
{
    EXPECT_EQ(read(1, 16384), "0123456789");
    EXPECT_EQ(record.read_pos, 10u);
    // A result of 0 tells libcurl that the body is finished.
    EXPECT_EQ(read(1, 16384), "");
}

TEST_F(PostBodyTest, ReadsInPiecesWhenLibcurlOffersLess)
{
    EXPECT_EQ(read(2, 2), "0123");
    EXPECT_EQ(read(1, 4), "4567");
    // Two bytes are left for one item of 4, and they must still be delivered, so the result need
    // not be a multiple of the item size.
    EXPECT_EQ(read(4, 1), "89");
    EXPECT_EQ(read(4, 1), "");
}

TEST_F(PostBodyTest, SeekMovesTheReadPosition)
{
    struct Case {
        curl_off_t offset;
        int origin;
        int expected_result;
        uint32_t expected_pos;
    };
    const std::vector<Case> cases = {
        {0, SEEK_SET, CURL_SEEKFUNC_OK, 0},
        {4, SEEK_SET, CURL_SEEKFUNC_OK, 4},
        {10, SEEK_SET, CURL_SEEKFUNC_OK, 10},
        {3, SEEK_CUR, CURL_SEEKFUNC_OK, 3},  // the current position is not added
        {2, SEEK_END, CURL_SEEKFUNC_OK, 10}, // the offset is ignored
        {11, SEEK_SET, CURL_SEEKFUNC_FAIL, 7},
        {-1, SEEK_SET, CURL_SEEKFUNC_FAIL, 7},
        {1, 3, CURL_SEEKFUNC_FAIL, 7},
    };
    for (const Case& c : cases) {
        // No accepted row ends at 7, so a seek that wrongly did nothing would show, as would a
        // refused one that moved. Were the position added for SEEK_CUR, 7 + 3 would give 10 and
        // not 3.
        record.read_pos = 7;
        EXPECT_EQ(util::seek_post_body(&record, c.offset, c.origin), c.expected_result)
            << "offset " << c.offset << " origin " << c.origin;
        EXPECT_EQ(record.read_pos, c.expected_pos) << "offset " << c.offset << " origin " << c.origin;
    }
}

TEST_F(PostBodyTest, SeekToStartLetsTheBodyBeReadAgain)
{
    EXPECT_EQ(read(1, 100), "0123456789");
    EXPECT_EQ(util::seek_post_body(&record, 0, SEEK_SET), CURL_SEEKFUNC_OK);
    EXPECT_EQ(read(1, 100), "0123456789");
}

// A request without a body has nothing to rewind, so a seek without a record succeeds even with an
// offset of 5.
TEST(PostBodyWithoutRecordTest, ReadsNothingAndSeeksSucceed)
{
    char target[4];
    EXPECT_EQ(util::read_post_body(target, 1, 4, nullptr), 0u);
    EXPECT_EQ(util::seek_post_body(nullptr, 5, SEEK_SET), CURL_SEEKFUNC_OK);
}

} // namespace
