#pragma once

#include "platform/unique_fd.h"

#include <optional>
#include <string_view>

namespace platform {

// A named, per-user guard that exists exactly while some process holds one
// of its handles, and vanishes however that process ends (a crash or SIGKILL
// too). It stands in for a named mutex used only to detect another copy.
//
// The name maps to a lock file in a private folder of the user's (the
// caller's runtime folder, see runtime_folder in files.h); holding the
// guard means holding a shared open-file-description lock on that file, so
// the kernel drops it with the last descriptor. Names that do not fit in a
// file name make both calls fail.
//
// Thread-safe; handles are move-only and released on destruction.
class NamedGuard {
public:
    // Opens (and creates when missing) the guard of `name` in `folder`
    // (ending in '/'), or nothing when the platform refuses.
    static std::optional<NamedGuard> create(std::wstring_view folder, std::wstring_view name);

    // True when any handle of the guard `name` in `folder` is held, by this
    // process or another. Takes no lock itself, so probing never disturbs a
    // holder.
    static bool exists(std::wstring_view folder, std::wstring_view name);

private:
    explicit NamedGuard(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

} // namespace platform
