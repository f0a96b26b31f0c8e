#pragma once

#include "kit/geometry.h"

#include <cstdint>
#include <string_view>

// Events delivered to controls, notifications sent by them, and the
// interfaces a window implements to hear them.
namespace kit {

class CControlUI;

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Types of TEventUI. A control timer arrives as EventTimer (25) with the
// control's own timer id in wParam.
enum EventType : int {
    EventMouseEnter = 1,
    EventMouseLeave = 2,
    EventMouseMove = 3,
    EventButtonDown = 4,
    EventButtonUp = 5,
    EventDoubleClick = 6,
    EventKeyDown = 7,
    EventChar = 8,
    EventSetFocus = 9,
    EventKillFocus = 10,
    EventTimer = 25,
};

// Types of TNotifyUI.
enum NotifyType : int {
    NotifyClick = 3,
    NotifySelectChanged = 25,
    NotifyWindowInit = 40,
    NotifySetFocus = 41,
    NotifyKillFocus = 42,
    NotifyTextChanged = 43,
};

struct TEventUI {
    int Type = 0;
    CControlUI* pSender = nullptr;
    std::uint64_t dwTimestamp = 0;  // milliseconds, monotonic
    Point ptMouse;
    wchar_t chKey = 0;              // key code (EventKeyDown) or character (EventChar)
    std::uint16_t wKeyState = 0;    // MK_SHIFT, MK_CONTROL held (keys and presses)
    WParam wParam = 0;
    LParam lParam = 0;
};

struct TNotifyUI {
    int nType = 0;
    CControlUI* pSender = nullptr;
    std::uint64_t dwTimestamp = 0;
    Point ptMouse;
    WParam wParam = 0;
    LParam lParam = 0;
};

// Receives every notification of a window's controls (the window itself).
class INotifyUI {
public:
    virtual void Notify(TNotifyUI& msg) = 0;

protected:
    ~INotifyUI() = default;
};

// Creates controls for layout elements the kit does not know; returns null
// for names it does not know either (the element is then left out).
class IDialogBuilderCallback {
public:
    virtual CControlUI* CreateControl(std::wstring_view class_name) = 0;

protected:
    ~IDialogBuilderCallback() = default;
};

// Key codes carried by EventKeyDown and WM_KEYDOWN.
inline constexpr WParam VK_BACK = 0x08;
inline constexpr WParam VK_TAB = 0x09;
inline constexpr WParam VK_RETURN = 0x0D;
inline constexpr WParam VK_ESCAPE = 0x1B;
inline constexpr WParam VK_SPACE = 0x20;
inline constexpr WParam VK_END = 0x23;
inline constexpr WParam VK_HOME = 0x24;
inline constexpr WParam VK_LEFT = 0x25;
inline constexpr WParam VK_RIGHT = 0x27;
inline constexpr WParam VK_DELETE = 0x2E;
inline constexpr WParam VK_F2 = 0x71;
// Letter keys are their upper-case letter, 'A' (0x41) to 'Z' (0x5A).

// Modifier keys held, as WM_LBUTTONDOWN's wParam carries them; the kit's
// WM_KEYDOWN carries them in lParam, since there is no keyboard state to ask.
inline constexpr std::uint16_t MK_SHIFT = 0x0004;
inline constexpr std::uint16_t MK_CONTROL = 0x0008;

} // namespace kit
