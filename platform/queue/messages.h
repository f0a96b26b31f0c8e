#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <sys/types.h>

// The vocabulary of window messages: handles, message ids, parameters and
// the few system messages the platform itself produces or knows.
namespace platform {

using MessageId = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Ids of the calling thread and of the threads that own queues. They are the
// kernel's thread ids, so an id reported by another process means the same
// thread there.
using ThreadId = std::uint32_t;

// An opaque window handle. Handles are handed out by register_window, are
// never 0 and are never reused during a run, so a stale handle can only
// ever name a destroyed window. `value` fits in an int for printing with
// "%d" as well as "0x%x".
struct WindowHandle {
    std::uint32_t value = 0;

    explicit operator bool() const { return value != 0; }
    friend auto operator<=>(WindowHandle, WindowHandle) = default;
};

// A window procedure. Called on the thread that registered the window, for
// sent messages (the sender waits for the result), dispatched posted
// messages and timers. It may send, post, destroy windows (its own too) and
// run nested loops.
using WindowProc = std::function<LResult(WindowHandle, MessageId, WParam, LParam)>;

// One message taken from a queue. `window` is empty for thread messages.
// `sender_process` is the process id of a sender in another process (0 for
// messages of this process). `owned_data`, when set, keeps alive what
// `lparam` points to for as long as the message is held.
struct Message {
    // Constructors rather than aggregate initialisation, whose copies of the
    // shared pointer GCC 12 wrongly reports as uninitialised.
    Message() = default;
    Message(WindowHandle window, MessageId message, WParam wparam = 0, LParam lparam = 0, pid_t sender_process = 0,
            std::shared_ptr<const void> owned_data = nullptr)
        : window(window), message(message), wparam(wparam), lparam(lparam), sender_process(sender_process),
          owned_data(std::move(owned_data))
    {
    }

    WindowHandle window;
    MessageId message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    pid_t sender_process = 0;
    std::shared_ptr<const void> owned_data = nullptr;
};

// Payload of WM_COPYDATA, carried by pointer in lParam; valid only while
// the message is handled.
struct CopyDataStruct {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    const void* lpData = nullptr;
};

// The bytes a WM_COPYDATA message carries (its lParam); empty when it
// carries none.
inline std::string_view copy_data_bytes(LParam lparam)
{
    const auto* data = reinterpret_cast<const CopyDataStruct*>(lparam);
    if (!data || !data->lpData)
        return {};
    return std::string_view(static_cast<const char*>(data->lpData), data->cbData);
}

inline constexpr MessageId WM_DESTROY = 0x0002;
inline constexpr MessageId WM_CLOSE = 0x0010;
inline constexpr MessageId WM_QUIT = 0x0012;
inline constexpr MessageId WM_COPYDATA = 0x004A;
inline constexpr MessageId WM_TIMER = 0x0113;
inline constexpr MessageId WM_USER = 0x0400;

// The calling thread's id.
ThreadId current_thread_id();

} // namespace platform

template <>
struct std::hash<platform::WindowHandle> {
    std::size_t operator()(platform::WindowHandle h) const noexcept
    {
        return std::hash<std::uint32_t>{}(h.value);
    }
};
