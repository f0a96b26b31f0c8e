/*
 * Asks Pango for its default font map, just to create it.
 */
#include "kit/font_warm_up.h"

#include <pango/pangocairo.h>

namespace kit {

void start_font_map()
{
    pango_cairo_font_map_get_default();
}

} // namespace kit
