#pragma once

#include "platform/queue/messages.h"

// The message through which the download worker reaches its notify window,
// and its codes (wParam). Text parameters are `const wchar_t*` valid only
// while a sent message is handled.
inline constexpr platform::MessageId WM_DOWNLOAD_NOTIFY = 0x7E8;

enum : platform::WParam {
    NOTIFY_FILE_BEGIN = 100,        // sent; lParam: the installer's file name
    NOTIFY_FAILED = 105,            // sent; lParam: why the job failed
    NOTIFY_DONE = 106,              // posted; the installer is in place
    NOTIFY_STATUS = 108,            // sent; lParam: a status text
    NOTIFY_GREEN_CHANNEL = 111,     // posted 1: start the green channel; sent 0: not needed
    NOTIFY_ENHANCED_CHANNEL = 112,  // posted 1: start the enhanced channel; sent 0: not needed
    NOTIFY_JOB_STARTED = 113,       // sent; the download folder is ready
};
