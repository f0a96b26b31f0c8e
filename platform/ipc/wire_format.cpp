/*
 * Translates between a RemoteMessage and its datagram bytes. Encoding first checks the message
 * with can_travel, then a Writer appends the fields; decoding checks the length, then a Reader
 * takes the fields off the front, and can_travel judges the result. The put calls and the get
 * calls must keep the same order and widths, since nothing in the datagram marks where a field
 * begins.
 */
#include "platform/ipc/wire_format.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::ipc {

namespace {

constexpr std::array<std::byte, 4> magic{std::byte{'W'}, std::byte{'M'}, std::byte{'S'}, std::byte{'G'}};
constexpr std::uint8_t version = 1;

// What both directions refuse, so that whatever decodes also encodes back
// to the same bytes.
bool can_travel(const RemoteMessage& m)
{
    if (m.target == 0 || m.message == WM_QUIT)
        return false;
    if (m.kind != TargetKind::window && m.kind != TargetKind::thread)
        return false;
    // The lParam must be zero because a pointer of the sender means nothing in the receiving
    // process.
    if (m.message == WM_COPYDATA)
        return m.kind == TargetKind::window && m.lparam == 0 && m.data.size() <= max_copy_data_bytes;
    return m.dw_data == 0 && m.data.empty();
}

class Writer {
public:
    explicit Writer(std::size_t size) { bytes_.reserve(size); }

    void put(std::uint64_t value, std::size_t width)
    {
        // Lowest byte first, whatever the host's own byte order: put(0x1234, 2) appends 0x34 and
        // then 0x12.
        for (std::size_t i = 0; i < width; ++i)
            bytes_.push_back(static_cast<std::byte>(value >> (8 * i)));
    }
    void put_bytes(std::span<const std::byte> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

    std::vector<std::byte> take() { return std::move(bytes_); }

private:
    std::vector<std::byte> bytes_;
};

class Reader {
public:
    explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::optional<std::uint64_t> get(std::size_t width)
    {
        // A read that fails consumes nothing, so the remaining bytes stay as they were.
        if (bytes_.size() < width)
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::to_integer<std::uint64_t>(bytes_[i]) << (8 * i);
        bytes_ = bytes_.subspan(width);
        return value;
    }
    std::optional<std::span<const std::byte>> get_bytes(std::size_t count)
    {
        if (bytes_.size() < count)
            return std::nullopt;
        const auto taken = bytes_.first(count);
        bytes_ = bytes_.subspan(count);
        // The span points into the caller's datagram and copies nothing, so it is valid only as
        // long as those bytes are.
        return taken;
    }
    bool at_end() const { return bytes_.empty(); }

private:
    std::span<const std::byte> bytes_;
};

} // namespace

std::optional<std::vector<std::byte>> encode_datagram(const RemoteMessage& message)
{
    if (!can_travel(message))
        return std::nullopt;
    const bool copy_data = message.message == WM_COPYDATA;
    // Reserves the exact size: 32 bytes for an ordinary message, 32 + 12 + 5 = 49 for WM_COPYDATA
    // with five bytes.
    Writer out(datagram_header_bytes + (copy_data ? copy_data_header_bytes + message.data.size() : 0));
    out.put_bytes(magic);
    out.put(version, 1);
    out.put(static_cast<std::uint8_t>(message.kind), 1);
    out.put(0, 2);
    out.put(message.target, 4);
    out.put(message.message, 4);
    out.put(message.wparam, 8);
    out.put(static_cast<std::uint64_t>(message.lparam), 8);
    if (copy_data) {
        out.put(message.dw_data, 8);
        out.put(message.data.size(), 4);
        out.put_bytes(std::as_bytes(std::span(message.data)));
    }
    return out.take();
}

std::optional<RemoteMessage> decode_datagram(std::span<const std::byte> datagram)
{
    // This minimum is what allows the header fields below to be dereferenced without a check: 4 +
    // 1 + 1 + 2 + 4 + 4 + 8 + 8 = 32.
    if (datagram.size() < datagram_header_bytes || datagram.size() > max_datagram_bytes)
        return std::nullopt;
    Reader in(datagram);
    const auto read_magic = in.get_bytes(magic.size());
    if (!std::equal(read_magic->begin(), read_magic->end(), magic.begin()))
        return std::nullopt;
    const auto read_version = in.get(1);
    const auto kind = in.get(1);
    const auto reserved = in.get(2);
    if (*read_version != version || *reserved != 0)
        return std::nullopt;
    if (*kind != static_cast<std::uint8_t>(TargetKind::window) && *kind != static_cast<std::uint8_t>(TargetKind::thread))
        return std::nullopt;
    RemoteMessage m;
    m.kind = static_cast<TargetKind>(*kind);
    m.target = static_cast<std::uint32_t>(*in.get(4));
    m.message = static_cast<MessageId>(*in.get(4));
    m.wparam = *in.get(8);
    m.lparam = static_cast<std::int64_t>(*in.get(8));
    if (m.message == WM_COPYDATA) {
        const auto dw_data = in.get(8);
        const auto size = in.get(4);
        // Both results need checking: with six bytes left, the read of eight fails but the read of
        // four still succeeds.
        if (!dw_data || !size || *size > max_copy_data_bytes)
            return std::nullopt;
        const auto bytes = in.get_bytes(*size);
        if (!bytes)
            return std::nullopt;
        m.dw_data = *dw_data;
        m.data.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    // Leftover bytes are refused, so a message other than WM_COPYDATA must be exactly 32 bytes
    // long.
    if (!in.at_end() || !can_travel(m))
        return std::nullopt;
    return m;
}

} // namespace platform::ipc
