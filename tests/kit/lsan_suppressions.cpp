// Fontconfig (under Pango's process-wide font map) and the display
// libraries keep allocations for the whole run that they never free; they
// are not leaks of the kit. The kit itself calls none of them directly
// except through Pango, Cairo and SDL.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libX11\nleak:libSDL2\nleak:libdbus\n";
}
