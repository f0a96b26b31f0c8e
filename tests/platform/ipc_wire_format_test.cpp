/*
 * Checks encode_datagram and decode_datagram against each other and against bad input. The helpers
 * build valid messages, and the tests either round-trip them, break one rule before encoding, or
 * alter the encoded bytes before decoding. The byte offsets used for the damage are part of the
 * format, so a change of layout has to be followed here.
 */
#include "platform/ipc/wire_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::ipc;

namespace {

// The target only has to be nonzero, because a message to target 0 is refused by both the encoder
// and the decoder.
RemoteMessage window_message(MessageId id, std::uint64_t wparam, std::int64_t lparam)
{
    RemoteMessage m;
    m.kind = TargetKind::window;
    m.target = 0x1234;
    m.message = id;
    m.wparam = wparam;
    m.lparam = lparam;
    return m;
}

// Passes 0 for lparam because WM_COPYDATA with any other value there, such as a pointer of the
// sender's, is expected not to encode.
RemoteMessage copy_data(std::string bytes, std::uint64_t dw_data = 7)
{
    RemoteMessage m = window_message(WM_COPYDATA, 0x99, 0);
    m.dw_data = dw_data;
    m.data = std::move(bytes);
    return m;
}

RemoteMessage thread_message(MessageId id)
{
    RemoteMessage m;
    m.kind = TargetKind::thread;
    m.target = 4242;
    m.message = id;
    return m;
}

// Since 7 is odd, i * 7 + 3 modulo 256 takes each value once in any 256 consecutive positions. It
// starts 3, 10, 17, wraps from 255 at index 36 to 6 at index 37, and first gives zero at index
// 219, so sizes from 256 up hold every byte value.
std::string every_byte_value(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// Reports a failed encoding but still returns an empty vector, so the caller can go on without
// reading an empty optional.
std::vector<std::byte> encoded(const RemoteMessage& m)
{
    auto bytes = encode_datagram(m);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::byte>{});
}

// Writes the value lowest byte first, as the format stores it: 0x3600 becomes 00 36 00 00. Nothing
// is checked or grown, so the vector must already hold four bytes from offset on.
void put_u32(std::vector<std::byte>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
}

} // namespace

TEST(DatagramFormat, EveryMessageThatCanTravelDecodesToItself)
{
    const struct {
        const char* name;
        RemoteMessage message;
    } cases[] = {
        {"a window message with both parameters", window_message(0x3600, 1080, 4242)},
        {"the widest parameters", window_message(WM_USER, std::numeric_limits<std::uint64_t>::max(),
                                                 std::numeric_limits<std::int64_t>::min())},
        {"a negative lParam", window_message(0x3600, 0, -5)},
        {"a thread message", thread_message(0x3524)},
        {"copied text", copy_data("qxsocks:1080")},
        {"no copied bytes", copy_data("", 0)},
        {"copied bytes with zeros at the largest size", copy_data(every_byte_value(max_copy_data_bytes),
                                                                 std::numeric_limits<std::uint64_t>::max())},
    };
    for (const auto& c : cases) {
        const auto bytes = encoded(c.message);
        const auto decoded = decode_datagram(bytes);
        // Stops the test here because the next line dereferences the optional.
        ASSERT_TRUE(decoded.has_value()) << c.name;
        EXPECT_EQ(*decoded, c.message) << c.name;
    }
}

TEST(DatagramFormat, MessagesThatCannotTravelAreNotEncoded)
{
    // Each message below starts from one that would encode and changes a single thing, so a
    // refusal points to the rule named in its case.
    RemoteMessage to_nobody = window_message(0x3600, 1, 2);
    to_nobody.target = 0;
    RemoteMessage copy_to_thread = copy_data("x");
    copy_to_thread.kind = TargetKind::thread;
    RemoteMessage copy_with_pointer = copy_data("x");
    copy_with_pointer.lparam = 0x7fff0000;
    RemoteMessage data_on_plain_message = window_message(0x3600, 1, 2);
    data_on_plain_message.data = "x";
    RemoteMessage dw_data_on_plain_message = window_message(0x3600, 1, 2);
    dw_data_on_plain_message.dw_data = 1;

    const struct {
        const char* name;
        RemoteMessage message;
    } cases[] = {
        {"target 0", to_nobody},
        {"WM_QUIT to a thread", thread_message(WM_QUIT)},
        {"WM_QUIT to a window", window_message(WM_QUIT, 0, 0)},
        {"WM_COPYDATA to a thread", copy_to_thread},
        {"WM_COPYDATA with an lParam of the sender's", copy_with_pointer},
        {"WM_COPYDATA one byte over the limit", copy_data(std::string(max_copy_data_bytes + 1, 'a'))},
        {"bytes on another message", data_on_plain_message},
        {"dwData on another message", dw_data_on_plain_message},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(encode_datagram(c.message).has_value()) << c.name;
}

TEST(DatagramFormat, EveryCutOfADatagramIsRejected)
{
    for (const auto& message : {window_message(0x3600, 1080, 4242), copy_data("qxsocks-threadid:4242")}) {
        const auto bytes = encoded(message);
        // Tries every shorter prefix, from no bytes to one byte short; the full size is left out
        // because it is valid. The second message also places cuts inside its copied bytes.
        for (std::size_t size = 0; size < bytes.size(); ++size)
            EXPECT_FALSE(decode_datagram(std::span(bytes).first(size)).has_value()) << "cut to " << size;
    }
}

TEST(DatagramFormat, DamagedDatagramsAreRejected)
{
    using Change = std::function<void(std::vector<std::byte>&)>;
    // Offsets 4, 5 and 7 are the version, target kind and a reserved byte; the 32-bit fields at 8,
    // 12 and 40 are the target, message id and count of copied bytes. The plain message turned
    // into WM_COPYDATA has lparam 0, so that its lparam is not a reason for rejection.
    const struct {
        const char* name;
        RemoteMessage message;
        Change change;
    } cases[] = {
        {"a wrong magic", window_message(0x3600, 1, 2), [](auto& b) { b[0] = std::byte{'X'}; }},
        {"a later version", window_message(0x3600, 1, 2), [](auto& b) { b[4] = std::byte{2}; }},
        {"an unknown target kind", window_message(0x3600, 1, 2), [](auto& b) { b[5] = std::byte{3}; }},
        {"a reserved byte set", window_message(0x3600, 1, 2), [](auto& b) { b[7] = std::byte{1}; }},
        {"a trailing byte", window_message(0x3600, 1, 2), [](auto& b) { b.push_back(std::byte{0}); }},
        {"a trailing byte after copied data", copy_data("abc"), [](auto& b) { b.push_back(std::byte{0}); }},
        {"a message turned into WM_COPYDATA without its data", window_message(0x3600, 1, 0),
         [](auto& b) { put_u32(b, 12, WM_COPYDATA); }},
        {"WM_COPYDATA turned into another message with its data", copy_data("abc"),
         [](auto& b) { put_u32(b, 12, 0x3600); }},
        {"a count of copied bytes above what follows", copy_data("abc"), [](auto& b) { put_u32(b, 40, 4); }},
        {"a count of copied bytes below what follows", copy_data("abc"), [](auto& b) { put_u32(b, 40, 2); }},
        {"a count of copied bytes over the limit with the bytes present",
         copy_data(std::string(max_copy_data_bytes, 'a')),
         [](auto& b) {
             // The count and the bytes present both grow by one and still agree, so only the size
             // limit can reject this datagram.
             put_u32(b, 40, max_copy_data_bytes + 1);
             b.push_back(std::byte{'a'});
         }},
        {"a count of copied bytes near 4 GiB", copy_data("abc"), [](auto& b) { put_u32(b, 40, 0xFFFFFFFF); }},
        {"WM_QUIT", thread_message(0x3524), [](auto& b) { put_u32(b, 12, WM_QUIT); }},
        {"target 0", thread_message(0x3524), [](auto& b) { put_u32(b, 8, 0); }},
    };
    for (const auto& c : cases) {
        auto bytes = encoded(c.message);
        // Shows that the datagram was valid before the change, so the rejection below is caused by
        // the damage alone.
        ASSERT_TRUE(decode_datagram(bytes).has_value()) << c.name << ": the undamaged datagram";
        c.change(bytes);
        EXPECT_FALSE(decode_datagram(bytes).has_value()) << c.name;
    }
}
