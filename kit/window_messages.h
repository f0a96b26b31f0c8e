#pragma once

#include "platform/queue/messages.h"

#include <cstdint>

// Window messages of the kit's windows beyond those the platform defines:
// input, painting, system commands, and the kit's private messages.
// Input reaches a window as these messages (from the window backend, or
// from a test that sends them), so a window's custom hook sees what the
// kit leaves unhandled.
namespace kit {

using platform::MessageId;

inline constexpr MessageId WM_CREATE = 0x0001;
inline constexpr MessageId WM_SIZE = 0x0005;
inline constexpr MessageId WM_SETFOCUS = 0x0007;
inline constexpr MessageId WM_KILLFOCUS = 0x0008;
inline constexpr MessageId WM_ENABLE = 0x000A;
inline constexpr MessageId WM_PAINT = 0x000F;
inline constexpr MessageId WM_SHOWWINDOW = 0x0018;
inline constexpr MessageId WM_NCHITTEST = 0x0084;
inline constexpr MessageId WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr MessageId WM_KEYDOWN = 0x0100;
inline constexpr MessageId WM_KEYUP = 0x0101;
inline constexpr MessageId WM_CHAR = 0x0102;
inline constexpr MessageId WM_SYSCOMMAND = 0x0112;
inline constexpr MessageId WM_MOUSEMOVE = 0x0200;
inline constexpr MessageId WM_LBUTTONDOWN = 0x0201;
inline constexpr MessageId WM_LBUTTONUP = 0x0202;
inline constexpr MessageId WM_LBUTTONDBLCLK = 0x0203;
inline constexpr MessageId WM_MOUSELEAVE = 0x02A3;

// wParam of WM_SYSCOMMAND.
inline constexpr std::uintptr_t SC_MINIMIZE = 0xF020;
inline constexpr std::uintptr_t SC_MAXIMIZE = 0xF030;
inline constexpr std::uintptr_t SC_CLOSE = 0xF060;
inline constexpr std::uintptr_t SC_RESTORE = 0xF120;

// Results of WM_NCHITTEST.
inline constexpr std::intptr_t HTCLIENT = 1;
inline constexpr std::intptr_t HTCAPTION = 2;

// The kit's own messages, in the range Windows keeps for registered
// messages, so they never meet an application's WM_USER messages.
inline constexpr MessageId WM_KIT_PAINT = 0xC4A0;         // paint what is dirty
inline constexpr MessageId WM_KIT_ASYNC_NOTIFY = 0xC4A1;  // deliver queued notifications
inline constexpr MessageId WM_KIT_BACKEND_PUMP = 0xC4A3;  // the backend has input queued
inline constexpr MessageId WM_KIT_BOX_TEXTS = 0xC4A4;     // a message box's caption and text

// Result of a modal window or message box.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr unsigned MB_OK = 0;

// Mouse positions travel in lParam: x in the low 16 bits, y in the next 16,
// both signed.
inline std::intptr_t make_point_lparam(int x, int y)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                                      static_cast<std::uint16_t>(x));
}
inline int x_from_lparam(std::intptr_t l)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(l & 0xffff));
}
inline int y_from_lparam(std::intptr_t l)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((l >> 16) & 0xffff));
}

} // namespace kit
