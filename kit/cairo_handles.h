/*
 * Deleters that let std::unique_ptr give up one Cairo reference when a handle ends; unique_ptr
 * skips them for a null pointer.
 */
#pragma once

#include <cairo.h>

#include <memory>

// Owning handles for Cairo objects.
namespace kit {

struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextRelease {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using CairoPtr = std::unique_ptr<cairo_t, ContextRelease>;

} // namespace kit
