#pragma once

#include "platform/queue/messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The datagram that carries one window or thread message between
// processes. Layout, little-endian, no padding:
//
//   offset size
//        0    4  magic "WMSG"
//        4    1  version (1)
//        5    1  target kind: 1 window, 2 thread
//        6    2  reserved, 0
//        8    4  target: window handle value, or thread id
//       12    4  message id
//       16    8  wParam
//       24    8  lParam (0 for WM_COPYDATA: the receiver points it at its copy)
//   WM_COPYDATA only, to a window only:
//       32    8  dwData
//       40    4  cbData, at most max_copy_data_bytes
//       44  cbData  the copied bytes
//
// Nothing else follows. The decoder trusts none of it. Every function here
// is reentrant.
namespace platform::ipc {

inline constexpr std::size_t max_copy_data_bytes = 64 * 1024;
inline constexpr std::size_t datagram_header_bytes = 32;
inline constexpr std::size_t copy_data_header_bytes = 12;
inline constexpr std::size_t max_datagram_bytes = datagram_header_bytes + copy_data_header_bytes + max_copy_data_bytes;

enum class TargetKind : std::uint8_t { window = 1, thread = 2 };

// One message as it travels. `dw_data` and `data` belong to WM_COPYDATA.
struct RemoteMessage {
    TargetKind kind = TargetKind::window;
    std::uint32_t target = 0;
    MessageId message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    std::uint64_t dw_data = 0;
    std::string data;

    friend bool operator==(const RemoteMessage&, const RemoteMessage&) = default;
};

// The datagram for `message`, or nothing when the message cannot travel:
// a target of 0, WM_QUIT, WM_COPYDATA to a thread or with a nonzero lParam,
// data or dwData on another message, or more than max_copy_data_bytes.
std::optional<std::vector<std::byte>> encode_datagram(const RemoteMessage& message);

// The message in `datagram`, or nothing when it is not exactly one well-formed
// datagram of the layout above (wrong magic or version, unknown target kind,
// a reserved field set, a short or over-long datagram, trailing bytes, or a
// message that encode_datagram would refuse).
std::optional<RemoteMessage> decode_datagram(std::span<const std::byte> datagram);

} // namespace platform::ipc
