#pragma once

// Text needs the font map, and the font map needs fontconfig to have read
// its configuration and caches: tens of milliseconds that the first text
// layout would otherwise wait for. Pango reads them on a thread of its own
// from the moment the calling thread's font map exists, so asking for the
// map early lets that reading overlap other start-up work.
namespace kit {

// Creates the calling thread's default font map (once per thread; later
// calls cost nothing). Call it on the thread that will lay out text.
void start_font_map();

} // namespace kit
