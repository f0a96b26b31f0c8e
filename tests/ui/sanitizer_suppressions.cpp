// Fontconfig (behind Pango's font map) and the X11/SDL libraries keep
// allocations for the whole run and never free them; they are not leaks of
// the window code. Pango's font-loading thread inside uninstrumented
// fontconfig also looks racy to ThreadSanitizer.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libX11\nleak:libSDL2\nleak:libdbus\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig\nrace:libpango\ncalled_from_lib:libfontconfig\n";
}
