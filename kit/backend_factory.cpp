/*
 * Picks the window backend and creates it. An environment variable, whose name is set beforehand
 * under a lock, can force "headless" or "sdl"; otherwise a non-empty DISPLAY selects SDL and its
 * absence the headless backend.
 */
#include "kit/headless_backend.h"
#include "kit/sdl_backend.h"
#include "kit/window_backend.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace kit {
namespace {

struct BackendChoice {
    std::mutex lock;
    std::string variable;
};

// Made on first use and never destroyed, like the kit's other process-wide
// settings.
BackendChoice& backend_choice()
{
    static BackendChoice* const choice = new BackendChoice;
    return *choice;
}

} // namespace

void set_backend_choice_variable(std::string name)
{
    std::lock_guard guard(backend_choice().lock);
    backend_choice().variable = std::move(name);
}

BackendKind default_backend_kind()
{
    // Copied out so that the lock is not held during the environment lookups.
    std::string variable;
    {
        std::lock_guard guard(backend_choice().lock);
        variable = backend_choice().variable;
    }
    // An empty name means no override. A value other than the two exact, case-sensitive words
    // falls through to the DISPLAY test.
    const char* chosen = variable.empty() ? nullptr : std::getenv(variable.c_str());
    if (chosen && std::string_view(chosen) == "headless")
        return BackendKind::headless;
    if (chosen && std::string_view(chosen) == "sdl")
        return BackendKind::sdl;
    const char* display = std::getenv("DISPLAY");
    return (display && *display) ? BackendKind::sdl : BackendKind::headless;
}

std::unique_ptr<WindowBackend> make_backend(BackendKind kind)
{
    if (kind == BackendKind::sdl)
        return std::make_unique<SdlBackend>();
    return std::make_unique<HeadlessBackend>();
}

} // namespace kit
