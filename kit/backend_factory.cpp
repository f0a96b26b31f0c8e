#include "kit/headless_backend.h"
#include "kit/sdl_backend.h"
#include "kit/window_backend.h"

#include <cstdlib>
#include <string_view>

namespace kit {

BackendKind default_backend_kind()
{
    const char* chosen = std::getenv("QUPDATE_KIT_BACKEND");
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
