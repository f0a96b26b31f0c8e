#pragma once

#include "platform/queue/messages.h"

#include <optional>
#include <string>
#include <string_view>

// A modal message box with a caption, a text and an OK button, shown over
// its owner (whose input waits meanwhile). Runs a modal loop, so messages
// sent to other windows of the thread keep being handled. UI thread only.
namespace kit {

// `type` is MB_OK (the only kind offered). Returns IDOK once the box was
// closed (OK, Enter, Escape or its close button), or 0 when it could not be
// shown.
int MessageBoxW(platform::WindowHandle owner, std::wstring_view text, std::wstring_view caption, unsigned type);

struct MessageBoxTexts {
    std::wstring caption;
    std::wstring text;
};

// What the message box `box` (a window MessageBoxW opened on this thread,
// e.g. CWindowWnd::GetActiveModal()) shows; empty when `box` is none.
std::optional<MessageBoxTexts> message_box_texts(platform::WindowHandle box);

} // namespace kit
