#pragma once

// The product's own marks: the application icon, the wordmark logo, the
// side panel's large picture and the backdrop of its download animation.

#include "resources/draw/canvas.h"

namespace art {

// A rounded tile with a blue-teal gradient and the white download mark;
// small sizes get heavier strokes so the mark survives.
Surface draw_app_icon(int size);

// Icon tile and the name "QUpdate".
Surface draw_logo(int width, int height);

// The calm sky of the background animation, still, with a large icon tile.
Surface draw_picture(int width, int height);

// White with a soft band of waves at the bottom, below where the 180 x 130
// download animation sits in the middle.
Surface draw_animation_backdrop(int width, int height);

} // namespace art
